// The settings: read into the controls once at start, written back once at exit.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "settings/KeyboardLayout.h"
#include "settings/Settings.h"
#include "settings/UserRegistry.h"
#include "ui/PageControl.h"
#include "ui/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

namespace {

std::vector<std::string> itemsOf(const QComboBox* box) {
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i)
        items.push_back(ui::toCp1251(box->itemText(i)));
    return items;
}

} // namespace

void TForm1::loadSettings() {
    if (!context_.registry || !context_.protector)
        return;
    context_.registry->load();
    const settings::LoadResult loaded =
        settings::loadSettings(*context_.registry, itemsOf(entries), itemsOf(language), *context_.protector);
    const settings::Settings& s = loaded.settings;

    EHost->setText(ui::toQString(s.host));
    EPort->setValue(s.port);
    security->setCurrentIndex(s.security);
    email->clear();
    for (const std::string& mail : s.mails)
        email->addItem(ui::toQString(mail));
    email->setCurrentIndex(s.mailSelect);
    auth->setChecked(s.auth);
    authClick();
    ALogin->setText(ui::toQString(s.aLogin));
    APassword->setText(ui::toQString(s.aPassword));
    if (s.connect) {
        connect->setChecked(true);
        connectClick();
    } else {
        no_connect->setChecked(true);
        no_connectClick();
    }
    entries->setCurrentIndex(loaded.entryIndex);
    hangup->setChecked(s.hangUp);
    enterlogin->setChecked(s.enterLogin);
    enterloginClick();
    login->setText(ui::toQString(s.login));
    password->setText(ui::toQString(s.password));
    (s.block ? block : razb)->setChecked(true);
    context_.state.maxRusHeld = s.maxRusHeld;
    context_.state.maxLatHeld = s.maxLatHeld;
    cbrus->setChecked(s.rus);
    help->setChecked(s.help);
    SaveSent->setChecked(s.saveSent);
    btnaddr->setChecked(s.addr);
    context_.state.group = s.group;
    context_.state.widthName = s.widthName;
    if (loaded.applyKeyboardLayout && context_.keyboard)
        context_.keyboard->activate(s.keyboardLayout);
    language->setCurrentIndex(loaded.languageIndex);

    if (loaded.showParametersTab)
        pageControl_->setCurrentPage(TabSheet2);
    if (loaded.showConnectionTab)
        pageControl_->setCurrentPage(TabSheet5);

    // The copies control is offered only where the settings key holds a value "many".
    num_cop->setValue(1);
    for (QWidget* w : {static_cast<QWidget*>(Label13), static_cast<QWidget*>(num_cop), static_cast<QWidget*>(Label14),
                       static_cast<QWidget*>(Bevel6)})
        w->setVisible(s.many);
}

void TForm1::saveSettings() {
    if (!context_.registry || !context_.protector)
        return;
    settings::Settings s;
    s.host = ui::toCp1251(EHost->text());
    bool portIsNumber = false;
    s.port = EPort->cleanText().toInt(&portIsNumber);
    if (!portIsNumber)
        s.port = 0;
    s.security = security->currentIndex() < 0 ? 1 : security->currentIndex();
    s.mails = itemsOf(email);
    s.mailSelect = email->currentIndex();
    s.auth = auth->isChecked();
    s.aLogin = ui::toCp1251(ALogin->text());
    s.aPassword = ui::toCp1251(APassword->text());
    s.connect = connect->isChecked();
    s.entry = ui::toCp1251(entries->currentText());
    s.hangUp = hangup->isChecked();
    s.enterLogin = enterlogin->isChecked();
    s.login = ui::toCp1251(login->text());
    s.password = ui::toCp1251(password->text());
    s.block = block->isChecked();
    s.rus = cbrus->isChecked();
    s.help = help->isChecked();
    s.saveSent = SaveSent->isChecked();
    s.addr = btnaddr->isChecked();
    s.maxRusHeld = context_.state.maxRusHeld;
    s.maxLatHeld = context_.state.maxLatHeld;
    s.group = context_.state.group;
    s.keyboardLayout = context_.keyboard ? context_.keyboard->activeLayoutId() : std::string();
    s.languageInterface = language->currentIndex() < 0 ? std::string() : ui::toCp1251(language->currentText());
    s.widthName = context_.state.widthName;
    settings::saveSettings(*context_.registry, s, *context_.protector);
}
