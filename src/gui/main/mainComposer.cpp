// The composer's handlers: they read the controls, run the text rules and write the results back.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "rules/StringCatalogue.h"
#include "rules/composer.h"
#include "sending/Dispatch.h"
#include "settings/TransportSettings.h"
#include "tables/OperatorDirectory.h"
#include "text/SmsCount.h"
#include "ui/Dialogs.h"
#include "ui/PageControl.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextCursor>
#include <QToolButton>

namespace {

bool withExactly(const QKeyEvent* event, Qt::KeyboardModifier modifier) {
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    return held == modifier && QGuiApplication::mouseButtons() == Qt::NoButton;
}

bool isEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The number box holds a number when the user's locale reads it as a floating-point number.
bool holdsNumber(const QString& text) {
    if (text.isEmpty())
        return false;
    bool ok = false;
    QLocale().toDouble(text, &ok);
    return ok;
}

} // namespace

bool TForm1::blanksOnly(const std::string& body) {
    return std::all_of(body.begin(), body.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The word that follows a count: a language may give its own for exactly one ("1 msg", "2 msgs")
// under the key with "1" added.
std::string TForm1::countWord(const char* key, int count) const {
    if (count == 1)
        if (std::string one = text((std::string(key) + "1").c_str()); !one.empty())
            return one;
    return text(key);
}

std::string TForm1::text(const char* key) const {
    const StringCatalogue* catalogue = context_.catalogue();
    return catalogue ? catalogue->text(key) : std::string();
}

bool TForm1::sendsSmsItself(const std::string& operatorKey) const {
    return context_.registry &&
           settings::readTransportOf(*context_.registry, operatorKey) != settings::Transport::EmailGateway;
}

std::string TForm1::senderAddress() const {
    return ui::toCp1251(ui_->email->currentText());
}

void TForm1::BodyMessageChange() {
    // The send buttons are set once, to where these rules leave them: a button whose state
    // changes is painted again, and at every keystroke they would go on and off.
    bool send = !ui_->Operator->currentText().isEmpty() || ui_->btnmulti->isChecked();

    const std::string body = ui::toCp1251(ui_->BodyMessage->toPlainText());
    const std::vector<std::string> lines = composer::messageLines(body);
    if (lines.empty()) {
        SetSendButtons(false);
        setPanel(2, {});
        setPanel(0, {});
        return;
    }
    if (!ui_->btnmulti->isChecked() && !holdsNumber(ui_->Nomber->text()))
        send = false;
    if (blanksOnly(body))
        send = false; // nothing to read: not worth an SMS
    SetSendButtons(send);

    const bool cyrillic = ui_->cbrus->isChecked();
    const std::string sender = senderAddress();
    if (!ui_->btnmulti->isChecked() && sendsSmsItself(ui::toCp1251(ui_->Operator->currentText()))) {
        // The phone or modem cuts the text itself, in its own alphabet; the sender takes no room.
        const std::string queued = composer::queuedText(body);
        const smstext::SmsCount n = smstext::countSmsCp1251(cyrillic ? queued : composer::Transliterate(queued));
        context_.state.partCount = n.parts;
        setPanel(2, sending::fillIn(text(n.coding == smstext::Coding::Gsm7 ? "SmsLeftGsm" : "SmsLeftUcs"),
                                    {std::to_string(n.left), std::to_string(n.parts)}));
        setPanel(0, text("from") + ": " + sender);
        return;
    }
    const int senderLength = static_cast<int>(sender.size());
    const composer::TextCount count = composer::countText(lines, cyrillic, maxSymbols_, senderLength);

    if (count.sendCapacity >= 1)
        setPanel(2, composer::remainingText(text("Left"), countWord("symb", count.remaining), count.remaining));

    if (ui_->block->isChecked() && count.countedLength > count.sendCapacity) {
        // The text is cut from its end in one step; the cut runs these rules once more.
        const std::string shortened = composer::shortenForBlock(body, cyrillic, maxSymbols_, senderLength);
        if (shortened != body) {
            cutMessageEnd(body, shortened);
            return;
        }
    }

    if (count.sendCapacity >= 1) {
        context_.state.partCount = count.partCount;
        if (ui_->razb->isChecked())
            setPanel(2, panel(2) + composer::partsSuffix(countWord("message", count.partCount), count.partCount));
    }
    setPanel(0, text("from") + ": " + sender);
    if (count.sendCapacity <= 0)
        setPanel(2, text("ErrorSymb"));
}

// The block rule keeps the text up to the cut and whatever line break ended it. The cut goes
// through the editor's cursor as one edit, so Ctrl+Z brings the cut characters back (and the
// rules look at them again, under whatever setting holds by then).
void TForm1::cutMessageEnd(const std::string& body, const std::string& shortened) {
    std::size_t kept = 0;
    while (kept < shortened.size() && shortened[kept] == body[kept])
        ++kept;
    const std::size_t cutBytes = body.size() - shortened.size();
    const std::size_t tailBytes = body.size() - kept - cutBytes; // line breaks only, one character each

    // A character that windows-1251 lacks is one byte here but may be two UTF-16 units in the editor.
    const QString shown = ui_->BodyMessage->toPlainText();
    qsizetype end = shown.size() - static_cast<qsizetype>(tailBytes);
    qsizetype start = end;
    for (std::size_t n = 0; n < cutBytes && start > 0; ++n) {
        --start;
        if (start > 0 && shown.at(start).isLowSurrogate() && shown.at(start - 1).isHighSurrogate())
            --start;
    }
    QTextCursor cursor(ui_->BodyMessage->document());
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    ui_->BodyMessage->moveCursor(QTextCursor::End);
}

// With a number and a known operator, the line under the recipient (and the tool tips of the
// number and operator boxes) shows the gateway address the message will go to, worked out as the
// dispatch works it out from the stored number, and warns about a number that will not go where
// it seems to.
void TForm1::showRecipientAddress() {
    QString hint;
    QString preview;
    const tables::OperatorEntry* entry = tables::FindOperator(operators(), ui::toCp1251(ui_->Operator->currentText()));
    const std::string typed = ui::toCp1251(ui_->Nomber->text().trimmed());
    if (entry && !typed.empty()) {
        const tables::RecipientPreview to = tables::PreviewRecipient(*entry, typed);
        std::string line;
        if (!to.storable) {
            line = text("NumberNotStorable");
        } else {
            hint = ui_->Nomber->text() + QStringLiteral(" \u2192 ") + ui::toQString(to.address);
            line = sending::fillIn(text("RecipientGoesTo"), {to.address});
            if (to.startsWithCode)
                line += " " + sending::fillIn(text("NumberHasCode"), {entry->pred});
            else if (to.leadingZeroLost)
                line += " " + text("NumberLeadingZero");
        }
        preview = ui::toQString(line);
    }
    ui_->RecipientPreview->setText(preview);
    ui_->Nomber->setToolTip(hint);
    ui_->Operator->setToolTip(hint);
}

void TForm1::cbrusClick() {
    maxSymbols_ = ui_->cbrus->isChecked() ? context_.state.maxRusHeld : context_.state.maxLatHeld;
    if (context_.catalogue())
        setPanel(1, text(ui_->cbrus->isChecked() ? "strrus" : "strlat"));
    BodyMessageChange();
}

void TForm1::ColSymbClick() {
    ui::Dialogs& dialogs = *context_.dialogs;
    const QString title = ui::toQString(text("KolSymb"));
    const QString latin =
        dialogs.input(this, title, ui::toQString(text("CountLat")), QString::number(context_.state.maxLatHeld + 1));
    const std::optional<std::int16_t> latinHeld = composer::parseLimitAnswer(ui::toCp1251(latin));
    if (!latinHeld) {
        dialogs.message(this, ui::toQString(text("NotNumber")));
        return;
    }
    context_.state.maxLatHeld = *latinHeld;

    const QString cyrillic =
        dialogs.input(this, title, ui::toQString(text("CountCyr")), QString::number(context_.state.maxRusHeld + 1));
    const std::optional<std::int16_t> cyrillicHeld = composer::parseLimitAnswer(ui::toCp1251(cyrillic));
    if (!cyrillicHeld) {
        dialogs.message(this, ui::toQString(text("NotNumber")));
        return;
    }
    context_.state.maxRusHeld = *cyrillicHeld;
    fitStatusPanels(); // the counter may need room for more digits
    cbrusClick();
}

void TForm1::BodyMessageKeyDown(const QKeyEvent* event) {
    context_.state.keyShortcut = false;
    const bool f2 = event->key() == Qt::Key_F2;
    if (ui_->BtnSent->isEnabled() && f2 && withExactly(event, Qt::ShiftModifier))
        ToOutClick(ui_->BtnOut);
    else if (f2 && withExactly(event, Qt::AltModifier))
        BtnSentClick();
    else if (ui_->BtnSent->isEnabled() && (f2 || (isEnter(event) && withExactly(event, Qt::ControlModifier))))
        ToOutClick(ui_->BtnSent);
}

// Queueing from Ctrl+Enter emptied the field before the Enter key put its line break in.
void TForm1::BodyMessageKeyUp(const QKeyEvent* event) {
    if (context_.state.keyShortcut && isEnter(event) && withExactly(event, Qt::ControlModifier)) {
        ui_->BodyMessage->clear();
        SetSendButtons(false);
    }
}

void TForm1::setMessageText(const QString& text) {
    ui_->BodyMessage->setPlainText(text);
}

void TForm1::setCyrillic(bool on) {
    ui_->cbrus->setChecked(on);
}

void TForm1::takePreparedMessage(const QString& text, const std::string& operatorKey) {
    setMessageText(QString());
    setCyrillic(false); // the text goes out in Latin letters
    setMessageText(text);
    if (!operatorKey.empty())
        SelectOperatorByKey(operatorKey);
    showComposerAtNumber();
}

void TForm1::showComposerAtNumber() {
    ui_->PageControl1->setCurrentPage(ui_->TabSheet1);
    activateWindow();
    ui_->Nomber->setFocus();
}
