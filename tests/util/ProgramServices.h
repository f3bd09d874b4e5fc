#pragma once

#include "gui/AppContext.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "util/FixedClock.h"
#include "util/ScriptedDialogs.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

// A keyboard on the English layout that remembers what it was asked to activate.
class RecordingKeyboardLayout : public settings::KeyboardLayout {
public:
    std::string active = "00000409";
    std::vector<std::string> activated;
    std::string activeLayoutId() const override { return active; }
    bool activate(std::string_view id) override {
        activated.emplace_back(id);
        return false;
    }
};

// The services the windows take from the program, wired into one AppContext: scripted dialogs,
// a fixed clock, that keyboard, and the user's settings and password key.
struct ProgramServices {
    // Settings and key under home (XDG_CONFIG_HOME and XDG_DATA_HOME point there); language
    // files looked for in home/bin.
    explicit ProgramServices(const std::filesystem::path& home);
    // Settings and key where XDG_CONFIG_HOME and XDG_DATA_HOME say; language files beside the
    // executable. For a process that stands in for the program.
    ProgramServices();

    ui::ScriptedDialogs dialogs;
    ui::FixedClock clock{QDate(2026, 12, 22), QTime(14, 5, 9)};
    RecordingKeyboardLayout keyboard;
    std::unique_ptr<settings::UserRegistry> registry;
    std::unique_ptr<settings::PasswordProtector> protector;
    AppContext context;

private:
    void wire(const QString& executableDir);
};

} // namespace testutil
