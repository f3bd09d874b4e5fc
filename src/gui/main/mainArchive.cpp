// A message taken back from the archive window into the composer.
#include "gui/main/main.h"

#include "tables/MessageRecord.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

// The recipient of a sent message. The boxes are set as text, so the lookup that follows
// the user's typing does not run.
void TForm1::TakeRecipient(const tables::MessageRecord& record) {
    if (ui_->btnmulti->isChecked())
        ui_->btnmulti->click(); // releases it and leaves sending to many
    SelectOperatorByKey(record.oper);
    ui_->Nomber->setText(ui::toQString(record.nomb));
    ui_->HelpName->setText(ui::toQString(record.name));
    const int sender = ui_->email->findText(ui::toQString(record.from), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (sender >= 0)
        ui_->email->setCurrentIndex(sender);
    else if (ui_->email->count() > 0)
        ui_->email->setCurrentIndex(0);
}

// A text longer than one SMS holds beside the sender address switches splitting on first, so
// that it is not cut when it lands in the body.
void TForm1::TakeMessageText(const std::string& message) {
    if (static_cast<int>(message.size()) > maxSymbols_ - static_cast<int>(senderAddress().size()))
        ui_->razb->setChecked(true);
    ui_->BodyMessage->clear();
    ui_->BodyMessage->appendPlainText(ui::toQString(message));
    activateWindow();
    ui_->BodyMessage->setFocus();
    BodyMessageChange();
}
