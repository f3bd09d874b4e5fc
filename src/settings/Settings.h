#pragma once

#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The key under HKEY_CURRENT_USER that holds every setting of the program.
inline constexpr std::string_view kSettingsKey = "Software\\Quillpost";

inline constexpr int kMaxPace = 6000;

// Every stored setting, in the form the main window's controls take. Text is windows-1251.
struct Settings {
    std::string host;
    int port = 25;    // 0..32765
    int security = 1; // connection security 0..3
    int pace = 0;     // the most messages a minute the server takes, 0..kMaxPace; 0: no limit

    std::vector<std::string> mails;
    int mailSelect = -1; // index into mails, -1 when none is selected

    bool auth = false;
    std::string aLogin, aPassword;

    bool connect = false;
    std::string entry; // the dial-up entry chosen, empty when none
    bool hangUp = true, enterLogin = false;
    std::string login, password;

    bool block = true;
    // Per-SMS limits held as the limit less one: 70 is held as 69.
    std::int16_t maxRusHeld = 69, maxLatHeld = 159;
    bool rus = false, help = true, saveSent = true, addr = false;

    std::string group;
    std::string keyboardLayout;    // "Language": layout identifier active at exit
    std::string languageInterface; // empty when no language is selected
    int widthName = 169;           // 50..300

    // A message typed but not queued when the program ended, with its recipient as typed;
    // empty when there was none (queueing empties the text).
    std::string draft, draftNomber, draftOperator, draftName;

    bool many = false; // the copies control is shown; read only, never written

    bool operator==(const Settings&) const = default;
};

struct LoadResult {
    Settings settings;
    int entryIndex = -1; // first item of the entries list equal to the stored entry, or -1
    // Item of the language list to select: 0 ("(Default)") when nothing is stored, -1 when
    // the stored language is not in the list (or the list is empty).
    int languageIndex = 0;
    bool keyExists = false; // false: the settings key was missing and first-run defaults apply
    // The tab to bring forward; when both are set the connection tab goes in front.
    bool showParametersTab = false, showConnectionTab = false;
    // settings.keyboardLayout should be activated (the caller does it and ignores failure).
    bool applyKeyboardLayout = false;
};

// Reads the settings key. Never fails: every value has its fallback, and a value of the
// wrong type counts as missing. entries: the dial-up entries listed at start;
// languageItems: the items of the language list, "(Default)" first.
LoadResult loadSettings(const UserRegistry& registry, const std::vector<std::string>& entries,
                        const std::vector<std::string>& languageItems, const PasswordProtector& protector);

// Writes every setting into the settings key (creating it), passwords in protected form,
// then saves the registry file. Values of a longer address list written earlier are left
// in place; MailCount keeps them from being read. When the passwords cannot be protected
// (no key can be made or read) everything else is still written and the stored passwords
// stay as they were; the result then says why. Throws RegistryError when the file cannot be saved.
struct SaveResult {
    std::string passwordError; // empty when both passwords were stored
};
SaveResult saveSettings(UserRegistry& registry, const Settings& settings, const PasswordProtector& protector);

} // namespace settings
