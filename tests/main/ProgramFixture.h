#pragma once

#include "main/AppContext.h"
#include "main/Program.h"
#include "ui/Clock.h"
#include "ui/ScriptedDialogs.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

// A working folder of its own, scripted dialogs, a fixed clock, and the program's windows.
class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture();
    ~ProgramFixture() override;

    // Creates the windows; false when the start-up ended the program.
    bool start();
    void stop();

    testutil::TempDir folder;
    testutil::TempDir home;
    ui::ScriptedDialogs dialogs;
    ui::FixedClock clock{QDate(2026, 12, 22), QTime(14, 5, 9)};
    AppContext context;
    std::unique_ptr<Program> program;

private:
    testutil::WorkingFolder cwd_{folder.path()};
};
