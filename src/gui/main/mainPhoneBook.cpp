// The main window's side of the phone book: showing it, and the recipient it hands back.
#include "gui/main/main.h"

#include "ui_main.h"

#include "gui/AppContext.h"
#include "gui/phonebook/phone.h"
#include "ui/PageControl.h"
#include "ui/Text.h"

void TForm1::btnphone1Click() {
    if (!context_.form2)
        return;
    context_.form2->show();
    context_.form2->raise();
    context_.form2->activateWindow();
}

bool TForm1::sendingToMany() const {
    return ui_->btnmulti->isChecked();
}

void TForm1::takeRecipient(const std::string& oper, const std::string& phone, const std::string& name) {
    if (!oper.empty())
        SelectOperatorByKey(oper);
    ui_->Nomber->setText(ui::toQString(phone));
    ui_->HelpName->setText(ui::toQString(name));
    BodyMessageChange();
    if (ui_->PageControl1->currentPage() == ui_->TabSheet1)
        ui_->BodyMessage->setFocus();
}
