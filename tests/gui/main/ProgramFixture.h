#pragma once

#include "app/Program.h"
#include "gui/AppContext.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "util/Controls.h"
#include "util/FixedClock.h"
#include "util/ScriptedDialogs.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

// A keyboard that remembers what it was asked to activate.
class FakeKeyboardLayout : public settings::KeyboardLayout {
public:
    std::string active = "00000409";
    std::vector<std::string> activated;
    std::string activeLayoutId() const override { return active; }
    bool activate(std::string_view id) override {
        activated.emplace_back(id);
        return false;
    }
};

// A working folder with the five empty tables, settings of its own, scripted dialogs,
// a fixed clock, and the program's windows.
class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture();
    ~ProgramFixture() override;

    // Creates the windows; false when the start-up ended the program.
    bool start();
    // Destroys the windows, which writes the settings when the start-up ran to its end.
    void stop();
    // Adds an operator to operator.DBF (before start()).
    void addOperator(const std::string& name, const std::string& code, const std::string& domain);

    std::filesystem::path settingsFile() const;

    // A control of the main window, by its object name.
    template <typename T> T* control(const char* name) const { return testutil::control<T>(context.form1, name); }

    testutil::TempDir folder;
    testutil::TempDir home;
    ui::ScriptedDialogs dialogs;
    ui::FixedClock clock{QDate(2026, 12, 22), QTime(14, 5, 9)};
    FakeKeyboardLayout keyboard;
    std::unique_ptr<settings::UserRegistry> registry;
    std::unique_ptr<settings::PasswordProtector> protector;
    AppContext context;
    std::unique_ptr<Program> program;

private:
    testutil::WorkingFolder cwd_{folder.path()};
};
