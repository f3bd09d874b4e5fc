// A message taken back from the archive window into the composer.
#include "gui/main/main.h"

#include "tables/MessageRecord.h"
#include "ui/Text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

// The recipient of a sent message. The boxes are set as text, so the lookup that follows
// the user's typing does not run.
void TForm1::TakeRecipient(const tables::MessageRecord& record) {
    if (btnmulti->isChecked())
        btnmulti->click(); // releases it and leaves sending to many
    SelectOperatorByKey(record.oper);
    Nomber->setText(ui::toQString(record.nomb));
    HelpName->setText(ui::toQString(record.name));
    const int sender = email->findText(ui::toQString(record.from), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (sender >= 0)
        email->setCurrentIndex(sender);
    else if (email->count() > 0)
        email->setCurrentIndex(0);
}

// A text longer than one SMS leaves room for the sender switches to splitting first, so that
// the text is not cut when it lands in the body.
void TForm1::TakeMessageText(const std::string& message) {
    if (static_cast<int>(message.size()) > maxSymbols_ - static_cast<int>(senderAddress().size()))
        razb->setChecked(true);
    BodyMessage->clear();
    BodyMessage->appendPlainText(ui::toQString(message));
    activateWindow();
    BodyMessage->setFocus();
    BodyMessageChange();
}
