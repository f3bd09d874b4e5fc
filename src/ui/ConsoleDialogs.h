#pragma once

#include "ui/Dialogs.h"

#include <cstdio>

namespace ui {

// Dialogs for running without a window: every box becomes a line on the error stream,
// and questions take their safe answer (No, Cancel, the default text, no file).
class ConsoleDialogs : public Dialogs {
public:
    explicit ConsoleDialogs(std::FILE* out = stderr) : out_(out) {}

    void error(QWidget* parent, const QString& text) override;
    void message(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    bool askYesNo(QWidget* parent, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& text) override;
    QString input(QWidget* parent, const QString& title, const QString& prompt, const QString& defaultText) override;
    QString openFile(QWidget* parent, const QString& title, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& suggestedName = QString()) override;

    int errorCount() const { return errors_; }

private:
    void line(const QString& text);

    std::FILE* out_;
    int errors_ = 0;
};

} // namespace ui
