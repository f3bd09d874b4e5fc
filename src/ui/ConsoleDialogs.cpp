/*
 * Sends the text of each box through line() and answers questions at once, without waiting for
 * input. Only error() raises the count behind errorCount(), so warnings and messages do not change
 * it.
 */
#include "ui/ConsoleDialogs.h"

namespace ui {

void ConsoleDialogs::line(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The text is passed as an argument, not as the format, so percent signs in it print
    // unchanged.
    std::fprintf(out_, "%s\n", bytes.constData());
    std::fflush(out_);
}

void ConsoleDialogs::error(QWidget*, const QString& text) {
    ++errors_;
    line(text);
}

void ConsoleDialogs::message(QWidget*, const QString& text) {
    line(text);
}

void ConsoleDialogs::warning(QWidget*, const QString& text) {
    line(text);
}

bool ConsoleDialogs::askYesNo(QWidget*, const QString& text) {
    line(text);
    return false;
}

bool ConsoleDialogs::askOkCancel(QWidget*, const QString& text) {
    line(text);
    return false;
}

QString ConsoleDialogs::input(QWidget*, const QString&, const QString&, const QString& defaultText) {
    return defaultText;
}

QString ConsoleDialogs::openFile(QWidget*, const QString&, const QString&) {
    return {};
}

QString ConsoleDialogs::saveFile(QWidget*, const QString&, const QString&, const QString&) {
    return {};
}

} // namespace ui
