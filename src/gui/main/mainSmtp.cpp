// The SMTP section of the connection page: the sender addresses, the SMTP login, and the search
// for the servers the user's mail clients know.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/settings/SmtpPicker.h"
#include "sending/Dispatch.h"
#include "settings/AddressRules.h"
#include "settings/MailClients.h"
#include "settings/SmtpSearch.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

void TForm1::authClick() {
    const bool on = ui_->auth->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->ALogin, ui_->APassword, ui_->Label4, ui_->Label17})
        w->setEnabled(on);
}

// The address typed into the input box, titled with the dialog's mode.
QString TForm1::askForMail(const char* titleKey, const QString& shown) {
    return context_.dialogs->input(this, ui::toQString(text(titleKey)), ui::toQString(text("EnterMail") + ":"), shown);
}

void TForm1::addmailClick() {
    const QString typed = askForMail("strnew", QString());
    if (settings::CheckMail(ui::toCp1251(typed))) {
        ui_->email->addItem(typed);
        ui_->email->setCurrentIndex(ui_->email->count() - 1);
    } else if (!typed.isEmpty()) {
        context_.dialogs->message(this, ui::toQString(text("errormail")));
    }
    BodyMessageChange();
}

// The selected address, or -1 once the user was told to choose one.
int TForm1::selectedMail() {
    const int index = ui_->email->currentIndex();
    if (index < 0)
        context_.dialogs->message(this, ui::toQString(text("selectmail")));
    return index;
}

// Cancel gives back the old address, which is then checked like a typed one.
void TForm1::editmailClick() {
    const int index = selectedMail();
    if (index < 0)
        return;
    const QString typed = askForMail("stredit", ui_->email->itemText(index));
    if (settings::CheckMail(ui::toCp1251(typed)))
        ui_->email->setItemText(index, typed);
    else
        context_.dialogs->message(this, ui::toQString(text("errormail")));
    ui_->email->setCurrentIndex(index);
    BodyMessageChange();
}

void TForm1::delmailClick() {
    const int index = selectedMail();
    if (index < 0)
        return;
    const std::string address = ui::toCp1251(ui_->email->itemText(index));
    if (!context_.dialogs->askYesNo(this, ui::toQString(sending::fillIn(text("DeleteSenderQuery"), {address}))))
        return;
    ui_->email->removeItem(index);
    ui_->email->setCurrentIndex(ui_->email->count() == 0 ? -1 : 0);
    BodyMessageChange();
}

// The registry's mail accounts and proxy first, then the servers of the Linux mail clients. A
// value of the wrong type in the registry ends its part of the search without a word.
void TForm1::BitBtn2Click() {
    std::vector<settings::SmtpServerRow> rows;
    bool registryStopped = false;
    if (context_.registry) {
        settings::RegistrySearch registry = settings::searchRegistry(*context_.registry);
        registryStopped = registry.stopped;
        rows = std::move(registry.rows);
    }
    for (settings::SmtpServerRow& found : settings::mailClientServers(settings::MailClientFolders::current()))
        rows.push_back(std::move(found));
    if (rows.empty()) {
        if (!registryStopped)
            context_.dialogs->message(this, ui::toQString(text("notsmtp")));
        return;
    }
    if (context_.form5)
        context_.form5->showServers(rows);
}

// A registry row leaves the security as it is and the login off; a mail client's row brings
// its security, and its user name with the login on when the client logs in (its own setting
// says so, or, when it keeps none, it has a user name). The password is the user's to type.
void TForm1::useSmtpServer(const settings::SmtpServerRow& server) {
    const QString host = ui::toQString(server.server);
    // A password typed for another server or login is not offered to this one.
    const bool login = server.security && server.login.value_or(!server.user.empty());
    if (login && (host != ui_->EHost->text() || ui::toQString(server.user) != ui_->ALogin->text()))
        ui_->APassword->clear();
    ui_->EHost->setText(host);
    ui_->EPort->setValue(server.port);
    if (!server.address.empty()) {
        const QString address = ui::toQString(server.address);
        if (ui_->email->findText(address, Qt::MatchFixedString) < 0)
            ui_->email->addItem(address);
        ui_->email->setCurrentIndex(ui_->email->findText(address, Qt::MatchFixedString));
    }
    if (server.security)
        ui_->security->setCurrentIndex(*server.security);
    if (login)
        ui_->ALogin->setText(ui::toQString(server.user));
    ui_->auth->setChecked(login);
    authClick();
    BodyMessageChange();
}
