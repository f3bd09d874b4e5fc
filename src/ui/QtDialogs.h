#pragma once

#include "ui/Dialogs.h"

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

} // namespace ui
