#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class StringCatalogue;
class Workspace;
class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm7;
class TForm8;
class TForm9;
class TForm10;
class TForm11;

namespace ui {
class Dialogs;
class Clock;
} // namespace ui

namespace sending {
class DialUp;
} // namespace sending

namespace settings {
class UserRegistry;
class PasswordProtector;
class KeyboardLayout;
} // namespace settings

// Program-wide values that live as long as the program.
struct ProgramState {
    std::int16_t maxLatHeld = 159; // per-SMS limits, held as the limit minus one
    std::int16_t maxRusHeld = 69;
    int partCount = 0;
    bool settingsLoaded = false;
    bool allowHint = false;
    bool keyShortcut = false; // set when queueing from a key went on to send
    std::string group;        // group last chosen in the names window
    int widthName = 169;      // width of the names window
};

// What the windows share: the injected services and each other. Windows reach each other
// through these pointers, which are set as the windows are created.
struct AppContext {
    ui::Dialogs* dialogs = nullptr;
    ui::Clock* clock = nullptr;
    settings::UserRegistry* registry = nullptr;
    settings::PasswordProtector* protector = nullptr;
    settings::KeyboardLayout* keyboard = nullptr;
    sending::DialUp* dialUp = nullptr; // none: the system has no dial-up service
    QString executableDir;             // where the Languages folder is looked for
    QString desktopLocale;             // the desktop's locale ("uk_UA"): a first start takes its language

    ProgramState state;
    Workspace* workspace = nullptr; // the shared tables, operator list and string catalogue

    // Time limits of the SMTP client, and a certificate trusted besides the system's
    // (a server with its own certificate authority; the tests' self-signed server).
    int smtpConnectTimeoutMs = 30000;
    int smtpReplyTimeoutMs = 60000;
    std::string smtpCaFile;

    // Each new text of status panel 0 is handed here too (windows-1251), for whoever follows it.
    std::function<void(const std::string&)> statusOutput;

    // Applies a language file to the windows and the catalogue; gives the error that stopped the
    // reading, empty when the whole file was applied. Set by the program.
    std::function<QString(const QString& file)> applyLanguageFile;

    TForm1* form1 = nullptr;
    TForm2* form2 = nullptr;
    TForm3* form3 = nullptr;
    TForm4* form4 = nullptr;
    TForm5* form5 = nullptr;
    TForm6* form6 = nullptr;
    TForm7* form7 = nullptr;
    TForm8* form8 = nullptr;
    TForm9* form9 = nullptr;
    TForm10* form10 = nullptr;
    TForm11* form11 = nullptr;

    // The workspace's string catalogue once every window was created; none before (start-up) and
    // none once the windows are being destroyed.
    const StringCatalogue* catalogue() const;
};
