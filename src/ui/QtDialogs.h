#pragma once

#include "ui/Dialogs.h"

#include <memory>

class QDialog;
class QInputDialog;

namespace ui {

// The real boxes: QMessageBox, QInputDialog and Qt's own file dialogs.
class QtDialogs : public Dialogs {
public:
    void error(QWidget* parent, const QString& text) override;
    void message(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    bool askYesNo(QWidget* parent, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& text) override;
    QString input(QWidget* parent, const QString& title, const QString& prompt, const QString& defaultText) override;
    QString openFile(QWidget* parent, const QString& title, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& suggestedName = QString()) override;
};

// The input box as input() shows it, wide enough for its title and its prompt.
std::unique_ptr<QInputDialog> makeInputDialog(QWidget* parent, const QString& title, const QString& prompt,
                                              const QString& defaultText);

// Widens a dialog so that its title, with the program's name that a window manager may add
// after it, and the title bar's buttons fit at the platform font; never wider than the screen.
void fitTitle(QDialog* dialog);

} // namespace ui
