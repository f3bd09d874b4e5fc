#pragma once

#include <QString>

class QWidget;

namespace ui {

// Every modal box and file dialog of the program goes through this interface, so that
// tests can answer them without a real dialog and notice the ones they did not expect.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void error(QWidget* parent, const QString& text) = 0;   // error icon, one OK button
    virtual void message(QWidget* parent, const QString& text) = 0; // plain message, one OK button
    virtual void warning(QWidget* parent, const QString& text) = 0;
    virtual bool askYesNo(QWidget* parent, const QString& text) = 0;
    virtual bool askOkCancel(QWidget* parent, const QString& text) = 0;
    // Returns the default text when the user cancels.
    virtual QString input(QWidget* parent, const QString& title, const QString& prompt, const QString& defaultText) = 0;
    // Return an empty text when the user cancels. The save dialog can suggest a file name.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& suggestedName = QString()) = 0;
};

} // namespace ui
