// The settings: read into the controls once at start, written back once at exit.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "rules/StringCatalogue.h"
#include "settings/KeyboardLayout.h"
#include "settings/Settings.h"
#include "settings/UserRegistry.h"
#include "ui/Dialogs.h"
#include "ui/PageControl.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

namespace {

// The texts keep the list's order, so a position in the result is also a combo box index. An empty
// box gives an empty vector.
std::vector<std::string> itemsOf(const QComboBox* box) {
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i)
        items.push_back(ui::toCp1251(box->itemText(i)));
    return items;
}

// The language list shows each language by its own name; the settings keep the file's name.
std::vector<std::string> languageValuesOf(const QComboBox* box) {
    // An item without data still adds an empty string, so positions keep matching the box and an
    // index found in this vector can be used on it directly.
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i)
        items.push_back(ui::toCp1251(box->itemData(i).toString()));
    return items;
}

} // namespace

// Both the registry and the protector are needed; without either the controls keep what they hold.
// The entries and language lists must be filled before this runs: their contents are passed to the
// loader, and the indexes it returns are positions in them.
void TForm1::loadSettings() {
    if (!context_.registry || !context_.protector)
        return;
    context_.registry->load();
    const settings::LoadResult loaded = settings::loadSettings(*context_.registry, itemsOf(ui_->entries),
                                                               languageValuesOf(ui_->language), *context_.protector);
    const settings::Settings& s = loaded.settings;

    ui_->EHost->setText(ui::toQString(s.host));
    ui_->EPort->setValue(s.port);
    ui_->security->setCurrentIndex(s.security);
    ui_->pace->setValue(s.pace);
    // Emptied first so that a repeated load does not double the addresses. The selection has to
    // follow the filling, because a combo box selects the first item added to it when empty.
    ui_->email->clear();
    for (const std::string& mail : s.mails)
        ui_->email->addItem(ui::toQString(mail));
    ui_->email->setCurrentIndex(s.mailSelect);
    ui_->auth->setChecked(s.auth);
    // setChecked does not emit clicked, so the handler is called directly to enable or disable the
    // login fields to match the box.
    authClick();
    ui_->ALogin->setText(ui::toQString(s.aLogin));
    ui_->APassword->setText(ui::toQString(s.aPassword));
    if (s.connect) {
        ui_->connect->setChecked(true);
        connectClick();
    } else {
        ui_->no_connect->setChecked(true);
        no_connectClick();
    }
    ui_->entries->setCurrentIndex(loaded.entryIndex);
    ui_->hangup->setChecked(s.hangUp);
    ui_->enterlogin->setChecked(s.enterLogin);
    enterloginClick();
    ui_->login->setText(ui::toQString(s.login));
    ui_->password->setText(ui::toQString(s.password));
    (s.block ? ui_->block : ui_->razb)->setChecked(true);
    // These two limits, and group and widthName below, are kept in the shared state, and
    // saveSettings takes them back from there.
    context_.state.maxRusHeld = s.maxRusHeld;
    context_.state.maxLatHeld = s.maxLatHeld;
    ui_->cbrus->setChecked(s.rus);
    ui_->help->setChecked(s.help);
    ui_->SaveSent->setChecked(s.saveSent);
    ui_->btnaddr->setChecked(s.addr);
    context_.state.group = s.group;
    context_.state.widthName = s.widthName;
    if (loaded.applyKeyboardLayout && context_.keyboard)
        context_.keyboard->activate(s.keyboardLayout);
    ui_->language->setCurrentIndex(loaded.languageIndex);
    chooseDesktopLanguage();
    // Number, operator and name come back only together with a message text; with an empty draft
    // all four boxes are left alone.
    if (!s.draft.empty()) {
        ui_->Nomber->setText(ui::toQString(s.draftNomber));
        SelectOperatorByKey(s.draftOperator);
        ui_->HelpName->setText(ui::toQString(s.draftName));
        ui_->BodyMessage->setPlainText(ui::toQString(s.draft));
    }

    // Both flags may be set; the later call then decides, and TabSheet5 is the page shown.
    if (loaded.showParametersTab)
        ui_->PageControl1->setCurrentPage(ui_->TabSheet2);
    if (loaded.showConnectionTab)
        ui_->PageControl1->setCurrentPage(ui_->TabSheet5);

    // The copies control is offered only where the settings key holds a value "many".
    ui_->num_cop->setValue(1);
    // With the control hidden the count stays at the 1 set above. saveSettings does not collect
    // the count, so each load starts again from one copy.
    for (QWidget* w : {static_cast<QWidget*>(ui_->Label13), static_cast<QWidget*>(ui_->num_cop),
                       static_cast<QWidget*>(ui_->Label14), static_cast<QWidget*>(ui_->Bevel6)})
        w->setVisible(s.many);
}

// Starts from a default Settings and overwrites it from the controls and the shared state. A field
// not assigned here, such as many, is passed on with its default, so a new setting needs a line
// both here and in loadSettings.
void TForm1::saveSettings() {
    if (!context_.registry || !context_.protector)
        return;
    settings::Settings s;
    s.host = ui::toCp1251(ui_->EHost->text());
    bool portIsNumber = false;
    // The text is parsed instead of asking for value(), so an emptied box counts as no number:
    // "25" gives 25, "" gives 0.
    s.port = ui_->EPort->cleanText().toInt(&portIsNumber);
    if (!portIsNumber)
        s.port = 0;
    // No selection (-1) is stored as 1; a real index, 0 included, is stored as it is.
    s.security = ui_->security->currentIndex() < 0 ? 1 : ui_->security->currentIndex();
    s.pace = ui_->pace->value();
    s.mails = itemsOf(ui_->email);
    s.mailSelect = ui_->email->currentIndex();
    s.auth = ui_->auth->isChecked();
    s.aLogin = ui::toCp1251(ui_->ALogin->text());
    s.aPassword = ui::toCp1251(ui_->APassword->text());
    s.connect = ui_->connect->isChecked();
    // Stored by its text, not its position; at load the list's current texts are passed in and the
    // index to select comes back.
    s.entry = ui::toCp1251(ui_->entries->currentText());
    s.hangUp = ui_->hangup->isChecked();
    s.enterLogin = ui_->enterlogin->isChecked();
    s.login = ui::toCp1251(ui_->login->text());
    s.password = ui::toCp1251(ui_->password->text());
    s.block = ui_->block->isChecked();
    s.rus = ui_->cbrus->isChecked();
    s.help = ui_->help->isChecked();
    s.saveSent = ui_->SaveSent->isChecked();
    s.addr = ui_->btnaddr->isChecked();
    s.maxRusHeld = context_.state.maxRusHeld;
    s.maxLatHeld = context_.state.maxLatHeld;
    s.group = context_.state.group;
    // Without a keyboard service the layout is stored as an empty string.
    s.keyboardLayout = context_.keyboard ? context_.keyboard->activeLayoutId() : std::string();
    s.languageInterface =
        ui_->language->currentIndex() < 0 ? std::string() : ui::toCp1251(ui_->language->currentData().toString());
    s.widthName = context_.state.widthName;
    s.draft = ui::toCp1251(ui_->BodyMessage->toPlainText());
    s.draftNomber = ui::toCp1251(ui_->Nomber->text());
    s.draftOperator = ui::toCp1251(ui_->Operator->currentText());
    s.draftName = ui::toCp1251(ui_->HelpName->text());
    // A password that could not be stored is reported in the result and only shown to the user;
    // nothing is retried. The heading comes through exitText because the catalogue may already be
    // gone by now.
    const settings::SaveResult saved = settings::saveSettings(*context_.registry, s, *context_.protector);
    if (!saved.passwordError.empty())
        context_.dialogs->error(this, ui::toQString(exitText("PasswordsNotStored")) + QLatin1Char('\n') +
                                          ui::errorText(saved.passwordError));
}

// The catalogue window goes before the main window at exit: texts shown then come from the
// catalogue as it was when the window closed.
std::string TForm1::exitText(const char* key) const {
    if (const StringCatalogue* catalogue = context_.catalogue())
        return catalogue->text(key);
    // The texts saved at closing come next, then a default-built catalogue, so a missing catalogue
    // is never dereferenced. The catalogue used here is a temporary, which is why the text is
    // returned by value.
    return (textsAtClose_ ? *textsAtClose_ : StringCatalogue()).text(key);
}
