#pragma once

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "util/DataFolder.h"
#include "util/ProgramServices.h"
#include "util/TempDir.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace tables {
class Dataset;
}

namespace testutil {

// What one window needs to be built and driven alone: a working folder with the five empty
// tables, the program's services (ProgramServices: scripted dialogs that fail the test on a box it
// did not expect, a fixed clock, settings and a password key in a home folder of its own), and a
// workspace with its catalogue in use, in a context that holds no other window. A window built on
// it goes before it.
class LoneWindow {
public:
    LoneWindow();
    ~LoneWindow();
    LoneWindow(const LoneWindow&) = delete;
    LoneWindow& operator=(const LoneWindow&) = delete;

    Workspace& data() { return *workspace; }

    // Appends one record with those field texts; a table that was closed is closed again after.
    static void append(tables::Dataset& table, std::initializer_list<std::pair<const char*, std::string>> fields);

    DataFolder folder;
    TempDir home;

private:
    WorkingFolder cwd_{folder.path()};

public:
    ProgramServices services{home.path()};
    ui::ScriptedDialogs& dialogs = services.dialogs;
    AppContext& context = services.context;
    std::unique_ptr<Workspace> workspace;
};

} // namespace testutil
