#pragma once

#include "app/Program.h"
#include "gui/AppContext.h"
#include "util/Controls.h"
#include "util/ProgramServices.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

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
    testutil::ProgramServices services{home.path()};
    ui::ScriptedDialogs& dialogs = services.dialogs;
    ui::FixedClock& clock = services.clock;
    testutil::RecordingKeyboardLayout& keyboard = services.keyboard;
    std::unique_ptr<settings::UserRegistry>& registry = services.registry;
    std::unique_ptr<settings::PasswordProtector>& protector = services.protector;
    AppContext& context = services.context;
    std::unique_ptr<Program> program;

private:
    testutil::WorkingFolder cwd_{folder.path()};
};
