/*
 * Lets the user add or change one operator: its name, code, mail domain and the way its messages
 * leave. open fills the boxes and remembers the operator's key; OK checks the boxes, writes the
 * record through the workspace's shared DBOper table and then stores the transport in the registry
 * under the key. The window caption decides between adding and editing, both at opening and at OK,
 * so it must not change in between. For an edit the table must already stand on the operator's
 * record, since open receives only texts. The owner window is disabled while the editor is active
 * and enabled again when it hides.
 */
#include "gui/operators/editoper.h"
#include "ui_editoper.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "rules/StringCatalogue.h"
#include "sending/ModemClient.h"
#include "settings/AddressRules.h"
#include "settings/TransportSettings.h"
#include "tables/Dataset.h"
#include "tables/OperatorDirectory.h"
#include "tables/OperatorInput.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui/WindowOwner.h"

#include <QKeyEvent>
#include <QLocale>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <algorithm>

TForm10::TForm10(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm10>()) {
    ui_->setupUi(this);
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(335, 183));
    ui::centerOnScreen(this);
    ui_->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui_->BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { handle([this] { BitBtn1Click(); }); });
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape clicks the cancel button, so both ways out run the same close, and the hide that
    // follows releases the owner window.
    connect(escape, &QShortcut::activated, ui_->BitBtn2, &QPushButton::click);
    for (QWidget* box :
         {static_cast<QWidget*>(ui_->RName), static_cast<QWidget*>(ui_->Rphone), static_cast<QWidget*>(ui_->RDomain)})
        box->installEventFilter(this);

    // Other windows reach the editor through this pointer, and the destructor clears it again. The
    // context must therefore outlive the form.
    context_.form10 = this;
}

TForm10::~TForm10() {
    context_.form10 = nullptr;
}

void TForm10::open(const QString& caption, const QString& name, const QString& code, const QString& domain) {
    setWindowTitle(caption);
    ui_->RName->setText(name);
    ui_->Rphone->setText(code);
    ui_->RDomain->setText(domain);
    const bool adding = context_.catalogue()->isAddingCaption(ui::toCp1251(caption));
    // operatorKey reads the boxes, so they have to be filled before this line. An empty key marks
    // an operator being added, which has no earlier transport entry to move.
    openedKey_ = adding ? std::string() : operatorKey();
    fillTransports(adding || !context_.registry ? settings::Transport::EmailGateway
                                                : settings::readTransportOf(*context_.registry, openedKey_));
    show();
    raise();
    activateWindow();
    ui_->RName->setFocus();
}

// Built from what the boxes hold at the moment of the call, so after typing it gives the new key
// while openedKey_ keeps the old one. The domain is left out: changing it alone does not change
// the key.
std::string TForm10::operatorKey() const {
    return tables::OperatorKey(
        tables::OperatorEntry::make(ui::toCp1251(ui_->RName->text()), ui::toCp1251(ui_->Rphone->text()), {}));
}

// The three ways a message can leave, in the interface's words; the modem only where
// ModemManager runs, though an operator already set to it still shows it.
void TForm10::fillTransports(settings::Transport chosen) {
    const StringCatalogue& texts = *context_.catalogue();
    QComboBox* box = ui_->RTransport;
    box->clear();
    // The order must follow the values of settings::Transport, because indexes of this box are
    // cast to and from that enum.
    for (const char* key : {"TransportEmail", "TransportPhone", "TransportModem"})
        box->addItem(ui::toQString(texts.text(key)));
    const bool modem = sending::modemServiceAvailable();
    const QString hint = modem ? QString() : ui::toQString(texts.text("ModemAbsent"));
    // A disabled item cannot be picked by the user, but setCurrentIndex below can still select it,
    // which keeps an existing modem choice visible.
    if (auto* items = qobject_cast<QStandardItemModel*>(box->model())) {
        QStandardItem* item = items->item(static_cast<int>(settings::Transport::Modem));
        item->setEnabled(modem);
        item->setToolTip(hint);
    }
    box->setCurrentIndex(static_cast<int>(chosen));
    box->setToolTip(chosen == settings::Transport::Modem ? hint : QString());
}

// Enter goes on to the next box and, from the domain, to OK; the key itself is dropped.
bool TForm10::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key, Key_Enter the one on the keypad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == ui_->RName)
                ui_->Rphone->setFocus();
            else if (watched == ui_->Rphone)
                ui_->RDomain->setFocus();
            else if (watched == ui_->RDomain)
                ui_->BitBtn1->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm10::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (ui::becameActive(this, event))
        FormActivate();
}

// Runs for OK and for cancel alike, since both end in a hide; without it the owner window would
// stay disabled.
void TForm10::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FormHide();
}

// The window that opened the editor (the operators window) waits while the editor is in front.
void TForm10::FormActivate() {
    if (QWidget* owner = ui::ownerOf(this))
        owner->setEnabled(false);
}

void TForm10::FormHide() {
    QWidget* owner = ui::ownerOf(this);
    if (!owner)
        return;
    // Enabled before it is activated, so that it can take input as soon as it comes to the front.
    // A hidden owner is enabled but not brought up.
    owner->setEnabled(true);
    if (owner->isVisible())
        owner->activateWindow();
}

void TForm10::refuse(const char* key, QWidget* box) {
    context_.dialogs->message(this, ui::toQString(context_.catalogue()->text(key)));
    box->setFocus();
}

// The checks run in the order of the boxes and stop at the first refusal, before the table is
// touched, so the editor stays open with everything typed.
void TForm10::BitBtn1Click() {
    if (ui_->RName->text().isEmpty())
        return refuse("EnterName", ui_->RName);
    const std::string code = ui::toCp1251(ui_->Rphone->text());
    // An empty code is accepted; anything else must read as a number, with the decimal point of
    // the user's locale.
    if (!code.empty() && !tables::IsFloatText(code, ui::toCp1251(QLocale().decimalPoint())))
        return refuse("EnterNomber", ui_->Rphone);
    const std::string domain = ui::toCp1251(ui_->RDomain->text());
    if (!settings::CheckDomain(domain))
        return refuse("EnterDomain", ui_->RDomain);

    tables::Dataset& table = context_.workspace->DBOper;
    if (context_.catalogue()->isAddingCaption(ui::toCp1251(windowTitle())))
        table.insert();
    else
        table.edit();
    try {
        table.setFieldText("OPER", ui::toCp1251(ui_->RName->text()));
        table.setFieldText("PRED", code);
        // The domain is checked without the sign and stored with it: "example.org" becomes
        // "@example.org".
        table.setFieldText("POST", "@" + domain);
        table.post();
    } catch (...) {
        // A refused change leaves the record as it was and the editor open.
        table.cancel();
        // Leaving here also skips the registry part, so a transport is not stored for a record
        // that was not posted.
        throw;
    }
    // The choice follows the operator's key: a renamed operator takes it along.
    if (context_.registry) {
        const std::string key = operatorKey();
        // The old key goes back to the mail gateway. If A was set to phone and is renamed to B, A
        // is written as EmailGateway and B as phone.
        if (!openedKey_.empty() && openedKey_ != key)
            settings::writeTransportOf(*context_.registry, openedKey_, settings::Transport::EmailGateway);
        // No selection (-1) is raised to 0, the first entry of the box.
        const auto chosen = static_cast<settings::Transport>(std::max(0, ui_->RTransport->currentIndex()));
        // The mail gateway is written only when something else is read back for the key, so a new
        // operator left at the default adds no entry.
        if (chosen != settings::Transport::EmailGateway || settings::readTransportOf(*context_.registry, key) != chosen)
            settings::writeTransportOf(*context_.registry, key, chosen);
    }
    hide();
}
