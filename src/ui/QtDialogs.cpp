#include "ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace ui {

namespace {

QString title() {
    return QApplication::applicationName();
}

} // namespace

void QtDialogs::error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, title(), text);
}

void QtDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, title(), text);
}

void QtDialogs::warning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, title(), text);
}

bool QtDialogs::askYesNo(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool QtDialogs::askOkCancel(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, title(), text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

QString QtDialogs::input(QWidget* parent, const QString& title, const QString& prompt, const QString& defaultText) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, defaultText, &ok);
    return ok ? answer : defaultText;
}

QString QtDialogs::openFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter, nullptr, QFileDialog::DontUseNativeDialog);
}

QString QtDialogs::saveFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggestedName) {
    return QFileDialog::getSaveFileName(parent, title, suggestedName, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

} // namespace ui
