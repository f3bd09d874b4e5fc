#pragma once

#include "gui/AppContext.h"

#include <QObject>
#include <exception>
#include <memory>
#include <vector>

class QWidget;

// Creates the program's eleven windows once, in their fixed order, and destroys them in
// reverse order. The main window's creation is the start-up; when it stops, no other
// window is created.
class Program {
public:
    explicit Program(AppContext& context);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the main window's start-up ended the program.
    bool create();

    // Shows the main window and runs the event loop until it closes; returns the loop's code. A notice of
    // the start-up (a damaged settings file) is shown once, just after the window.
    int run();

    // What to tell the user when the settings file was damaged at start-up and the defaults are in use;
    // empty when it loaded. Valid once create() succeeded.
    QString settingsDamageNotice() const;

    // Destroys the windows, the string catalogue first and the main window last.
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
    void reportOpenFailure(const std::exception& e);

    AppContext& context_;
    std::vector<std::unique_ptr<QWidget>> windows_; // in creation order
    std::vector<QString> created_;
};
