#pragma once

#include "gui/AppContext.h"
#include "gui/Workspace.h"

#include <QObject>
#include <QTimer>
#include <exception>
#include <memory>
#include <vector>

class QWidget;

// Creates the program's eleven windows once, in their fixed order, and destroys them in
// reverse order. The main window's creation is the start-up; when it stops, no other
// window is created. It holds the workspace, the data the windows share, which outlives them
// all and is handed to them through the context.
class Program {
public:
    explicit Program(AppContext& context);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the main window's start-up ended the program.
    bool create();

    // The application's name, icon and desktop entry, once the QApplication exists.
    static void setUpApplication();

    // Shows the main window and runs the event loop until it closes; returns 0, or 1 when the phone book's
    // tables, read just after the window's first paint, cannot be opened (as a start-up failure). A notice of
    // the start-up (a damaged settings file, or values in it that could not be read) is shown once, just
    // after the window.
    int run();

    // What to tell the user when the settings file was damaged at start-up and the defaults are in use, or
    // when some of its values could not be read; empty when it loaded. Valid once create() succeeded.
    QString settingsDamageNotice() const;

    // The session ends the program (SIGTERM, SIGINT): every box that waits for an answer is closed as if
    // cancelled, and each that comes up after it too, until the program has ended; once the windows exist
    // the main window closes as its close box closes it. During create() the start-up goes on from the
    // closed box as it would after the user's answer.
    void endSession();
    bool ending() const { return ending_; }

    // Destroys the windows, the string catalogue going out of use first and the main window last;
    // then the tables are closed.
    void destroy();

    // Reads the phone book's tables, which wait for their first use; an error is reported as at
    // start-up and gives false. run() does it in the first pause after the main window's first paint.
    bool loadPhoneBook();

    AppContext& context() { return context_; }

    // The windows that exist, in creation order.
    std::vector<QWidget*> windows() const;

    // Object names of the windows in the order they were created (for tests).
    const std::vector<QString>& creationLog() const { return created_; }

private:
    void setOwners();
    void wireWindows();
    void reportOpenFailure(const std::exception& e);
    void showTableNotices();

    AppContext& context_;
    Workspace workspace_;                           // first: it outlives every window
    std::vector<std::unique_ptr<QWidget>> windows_; // in creation order
    std::vector<QString> created_;
    bool complete_ = false; // create() succeeded
    bool ending_ = false;
    QTimer boxCloser_;
};
