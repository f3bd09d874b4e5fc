// The main window's side of the phone book: showing it, and the recipient it hands back.
#include "gui/main/main.h"

#include "ui_main.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/phone.h"
#include "phonebook/GroupExchange.h"
#include "phonebook/GroupFile.h"
#include "ui/Dialogs.h"
#include "ui/PageControl.h"
#include "ui/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <array>

void TForm1::btnphone1Click() {
    if (!context_.form2)
        return;
    // show() alone can leave an already open window behind the others, so it is also raised and
    // given the focus.
    context_.form2->show();
    context_.form2->raise();
    context_.form2->activateWindow();
}

bool TForm1::sendingToMany() const {
    return ui_->btnmulti->isChecked();
}

// An empty operator key leaves the current operator selected. BodyMessageChange() is called here
// because the handlers of the two fields return early when their field has no focus.
void TForm1::takeRecipient(const std::string& oper, const std::string& phone, const std::string& name) {
    if (!oper.empty())
        SelectOperatorByKey(oper);
    ui_->Nomber->setText(ui::toQString(phone));
    ui_->HelpName->setText(ui::toQString(name));
    BodyMessageChange();
    if (ui_->PageControl1->currentPage() == ui_->TabSheet1)
        ui_->BodyMessage->setFocus();
}

void TForm1::btnaddrClick() {
    TForm7* names = context_.form7;
    if (!names)
        return;
    if (ui_->btnaddr->isChecked()) {
        names->show();
    } else {
        names->hide();
        // Sending to many takes its names from the names window, so hiding that window ends the
        // mode too. setChecked() emits no clicked signal, hence the direct call; btnmultiClick()
        // then sees the button unchecked and does not call back here.
        if (ui_->btnmulti->isChecked()) {
            ui_->btnmulti->setChecked(false);
            btnmultiClick();
        }
    }
}

void TForm1::btnmultiClick() {
    const bool many = ui_->btnmulti->isChecked();
    if (many) {
        ui_->btnaddr->setChecked(true);
        btnaddrClick();
    }
    // Disabling comes before clearing: Qt takes the focus from a disabled field, so the clear()
    // calls below are not taken for typing and start no lookup.
    SetAddr(!many);
    if (many) {
        ui_->Nomber->clear();
        ui_->Operator->setCurrentIndex(-1);
        ui_->HelpName->clear();
    }
}

void TForm1::SetAddr(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->Nomber, ui_->Operator, ui_->HelpName, ui_->LabelPhone,
                                                      ui_->LabelOperator, ui_->LabelName, ui_->AddToPhone})
        w->setEnabled(enabled);
}

void TForm1::namesWindowClosed() {
    ui_->btnaddr->setChecked(false);
}

// One outbox record for each name selected in the names window, with the data of the first
// contact of the current group that bears it. Names no contact bears any longer are skipped
// and named once afterwards.
void TForm1::queueForMany(const std::string& messageText) {
    tables::Dataset& contacts = data().contacts();
    const int namePos = contacts.fieldIndex("NAME");
    const int phonePos = contacts.fieldIndex("PHONE");
    const int operPos = contacts.fieldIndex("OPER");
    std::vector<std::string> skipped;
    std::vector<std::array<std::string, 3>> recipients;
    for (const std::string& name : chosenNames_) {
        int found = -1;
        // The scan stops at the first match: with rows Anna, Ivan, Ivan the name Ivan gives row 1,
        // and the second Ivan is never used.
        for (int row = 0; row < contacts.visibleCount() && found < 0; ++row)
            if (contacts.fieldTextAt(row, namePos) == name)
                found = row;
        if (found < 0) {
            skipped.push_back(name);
            continue;
        }
        // The order name, number, operator is the one queueAll() unpacks. All three are strings,
        // so a swap would still compile and put values in the wrong fields.
        recipients.push_back({contacts.fieldTextAt(found, namePos), contacts.fieldTextAt(found, phonePos),
                              contacts.fieldTextAt(found, operPos)});
    }
    queueAll(messageText, recipients);
    if (!contacts.isEmpty())
        contacts.first();
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& name : skipped)
            list += (list.empty() ? "" : ", ") + name;
        context_.dialogs->message(this, ui::toQString(text("NamesNotFound") + " " + list));
    }
}

// ---- the lookup while typing ----

void TForm1::wireRecipientFields() {
    QObject::connect(ui_->Nomber, &QLineEdit::textChanged, this, [this] { handle([this] { NomberChange(); }); });
    QObject::connect(ui_->HelpName, &QLineEdit::textChanged, this, [this] { handle([this] { HelpNameChange(); }); });
    QObject::connect(ui_->AddToPhone, &QToolButton::clicked, this, [this] { handle([this] { AddToPhoneClick(); }); });
    // The operator list is watched as well, for Enter only; Backspace there leaves the lookup flag
    // alone.
    for (QWidget* field : std::initializer_list<QWidget*>{ui_->Nomber, ui_->HelpName, ui_->Operator})
        field->installEventFilter(this);
}

bool TForm1::recipientKeyPress(QObject* watched, const QKeyEvent* key) {
    if (watched != ui_->Nomber && watched != ui_->HelpName && watched != ui_->Operator)
        return false;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        ui_->BodyMessage->setFocus();
        return true;
    }
    // The change the Backspace itself makes is not completed again.
    if (key->key() == Qt::Key_Backspace && watched != ui_->Operator)
        context_.state.allowHint = false;
    // False lets the key go on to the field. For Backspace the flag is thus already down when
    // textChanged arrives, and the change handler skips one lookup and raises it again.
    return false;
}

// Only the user's own typing in the focused field is looked up; a change made from code
// neither looks up nor counts again.
void TForm1::NomberChange() {
    if (!ui_->Nomber->hasFocus())
        return;
    if (ui_->help->isChecked() && context_.state.allowHint) {
        const std::string typed = ui::toCp1251(ui_->Nomber->text());
        if (const auto found = data().lookup().byNumber(typed)) {
            const int typedLength = static_cast<int>(typed.size());
            // When this alters the text, textChanged runs the handler again inside the call, now
            // with the completed number. The selection is therefore set afterwards, from the
            // length typed in this call.
            ui_->Nomber->setText(ui::toQString(found->phone));
            // Selects what was filled in, up to the tenth character, so the next key replaces it:
            // after typing 050 the selection starts at 3 and covers 7 characters.
            ui_->Nomber->setSelection(typedLength, 10 - typedLength);
            SelectOperatorByKey(found->oper);
            // The name field has no focus here, so HelpNameChange() returns at once and does not
            // look the name up in turn.
            ui_->HelpName->setText(ui::toQString(found->name));
        }
    }
    context_.state.allowHint = true;
    BodyMessageChange();
}

void TForm1::HelpNameChange() {
    if (!ui_->HelpName->hasFocus())
        return;
    if (ui_->help->isChecked() && context_.state.allowHint) {
        const std::string typed = ui::toCp1251(ui_->HelpName->text());
        if (const auto found = data().lookup().byName(typed)) {
            const int typedLength = static_cast<int>(typed.size());
            ui_->HelpName->setText(ui::toQString(found->name));
            // Windows-1251 uses one byte per character, so byte lengths serve as positions in the
            // field: "Iv" completed to "Ivan" selects 2 characters from position 2.
            ui_->HelpName->setSelection(typedLength, static_cast<int>(found->name.size()) - typedLength);
            SelectOperatorByKey(found->oper);
            ui_->Nomber->setText(ui::toQString(found->phone));
        }
    }
    context_.state.allowHint = true;
    BodyMessageChange();
}

// The phone book checks the number and stores the contact; the names window then lists it.
void TForm1::AddToPhoneClick() {
    // Without a number, a chosen operator, a name and at least one group, the click does nothing
    // and shows no message.
    if (ui_->Nomber->text().isEmpty() || ui_->Operator->currentIndex() < 0 || ui_->HelpName->text().isEmpty() ||
        data().groups().isEmpty())
        return;
    // The order is name, number, operator, unlike takeRecipient(), which takes the operator first.
    emit contactOffered(ui::toCp1251(ui_->HelpName->text()), ui::toCp1251(ui_->Nomber->text()),
                        ui::toCp1251(ui_->Operator->currentText()));
}
