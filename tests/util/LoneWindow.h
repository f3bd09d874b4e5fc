#pragma once

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "util/FixedClock.h"
#include "util/ScriptedDialogs.h"
#include "util/TempDir.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace tables {
class Dataset;
}

namespace testutil {

// A keyboard that stays as it is.
class FixedKeyboardLayout : public settings::KeyboardLayout {
public:
    std::string activeLayoutId() const override { return "00000409"; }
    bool activate(std::string_view) override { return false; }
};

// What one window needs to be built and driven alone: a working folder with the five empty
// tables, settings and a password key in a home folder of its own, scripted dialogs that fail the
// test on a box it did not expect, a fixed clock, and a workspace with its catalogue in use, in a
// context that holds no other window. A window built on it goes before it.
class LoneWindow {
public:
    LoneWindow();
    ~LoneWindow();
    LoneWindow(const LoneWindow&) = delete;
    LoneWindow& operator=(const LoneWindow&) = delete;

    Workspace& data() { return *workspace; }

    // Appends one record with those field texts; a table that was closed is closed again after.
    static void append(tables::Dataset& table, std::initializer_list<std::pair<const char*, std::string>> fields);

    TempDir folder;
    TempDir home;

private:
    WorkingFolder cwd_{folder.path()};

public:
    ui::ScriptedDialogs dialogs;
    ui::FixedClock clock{QDate(2026, 12, 22), QTime(14, 5, 9)};
    FixedKeyboardLayout keyboard;
    std::unique_ptr<settings::UserRegistry> registry;
    std::unique_ptr<settings::PasswordProtector> protector;
    AppContext context;
    std::unique_ptr<Workspace> workspace;
};

} // namespace testutil
