/*
 * Answers the Dialogs interface with real modal Qt boxes, each blocking until the user closes it.
 * The message and question boxes are titled with the application's name, while the input and file
 * dialogs take the caller's title. The input box is built by makeInputDialog and widened by
 * fitTitle before it is run.
 */
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

#include <algorithm>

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
    // No is the default button, so pressing Enter at once does not agree; any result other than
    // Yes counts as false.
    return QMessageBox::question(parent, title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool QtDialogs::askOkCancel(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, title(), text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

QString QtDialogs::input(QWidget* parent, const QString& title, const QString& prompt, const QString& defaultText) {
    const std::unique_ptr<QInputDialog> dialog = makeInputDialog(parent, title, prompt, defaultText);
    // A caller cannot tell a cancelled box from one accepted with the default text unchanged.
    return dialog->exec() == QDialog::Accepted ? dialog->textValue() : defaultText;
}

std::unique_ptr<QInputDialog> makeInputDialog(QWidget* parent, const QString& title, const QString& prompt,
                                              const QString& defaultText) {
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(prompt);
    dialog->setTextValue(defaultText);
    // Comes last because it measures the title and the prompt set above.
    fitTitle(dialog.get());
    return dialog;
}

// The wanted width is the title's text plus five font heights: a text of 300 pixels in a font 20
// high asks for 300 + 5 * 20 = 400. The program's name is added to the text unless the title
// already ends with it.
void fitTitle(QDialog* dialog) {
    QFont font = dialog->font();
    font.setBold(true); // title bars often are
    const QFontMetrics metrics(font);
    QString shown = dialog->windowTitle();
    if (const QString name = QApplication::applicationName(); !name.isEmpty() && !shown.endsWith(name))
        shown += QStringLiteral(" \u2014 ") + name;
    // Room for the icon and the close, minimise and maximise buttons.
    const int wanted = metrics.horizontalAdvance(shown) + 5 * metrics.height();
    const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    // Without a screen to measure, the wanted width stands unlimited.
    const int width = std::min(wanted, screen ? screen->availableGeometry().width() : wanted);
    // A dialog whose layout sets its size (the input box does) grows only through what the
    // layout holds: the prompt takes the width, less the layout's margins.
    auto* prompt = dialog->findChild<QLabel*>();
    if (!prompt) {
        dialog->setMinimumWidth(width);
        return;
    }
    // The left margin is doubled to stand for both sides: a width of 400 with margins of 9 leaves
    // 382 for the prompt. A prompt whose own size hint is wider keeps that.
    const int margins = 2 * dialog->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, dialog);
    prompt->setMinimumWidth(std::max(prompt->sizeHint().width(), width - margins));
}

QString QtDialogs::openFile(QWidget* parent, const QString& title, const QString& filter) {
    // Qt's own dialog is used so that its texts follow the translator installed by
    // useQtTranslation.
    return QFileDialog::getOpenFileName(parent, title, QString(), filter, nullptr, QFileDialog::DontUseNativeDialog);
}

QString QtDialogs::saveFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggestedName) {
    return QFileDialog::getSaveFileName(parent, title, suggestedName, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

} // namespace ui
