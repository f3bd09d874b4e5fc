/*
 * Asks for a contact's name, number, operator and group and stores them through the workspace.
 * showForAdding or showForEditing sets the caption and fills the boxes, and activation selects the
 * current group and disables the owner window. The OK handler checks the boxes, tells by the
 * caption a new record from the one in recno_, stores it and hides the dialog, which enables the
 * owner again. The group list is filled anew when the phone book is read and when the data of the
 * group table changes.
 */
#include "gui/phonebook/edit.h"

#include "ui_edit.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "phonebook/GroupFile.h"
#include "rules/StringCatalogue.h"
#include "tables/OperatorDirectory.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui/WindowOwner.h"

#include <QKeyEvent>
#include <QShortcut>

TForm3::TForm3(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm3>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("Form3"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(324, 218));
    ui::centerOnScreen(this);
    for (QWidget* field : {static_cast<QWidget*>(ui_->RName), static_cast<QWidget*>(ui_->Rphone),
                           static_cast<QWidget*>(ui_->Rop), static_cast<QWidget*>(ui_->rCat)})
        field->installEventFilter(this);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { handle([this] { BitBtn1Click(); }); });
    connect(ui_->BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape presses the cancel button itself, so both leave by the same path.
    connect(escape, &QShortcut::activated, ui_->BitBtn2, &QPushButton::click);
    // The groups are offered once the phone book has read them, and as they change.
    connect(context_.workspace, &Workspace::phoneBookRead, this, &TForm3::FormCreate);
    groupsToken_ = context_.workspace->DBCat.subscribe([this](tables::Dataset::Change change) {
        if (change == tables::Dataset::Change::DataChanged)
            FormCreate();
    });
    context_.form3 = this;
    // The phone book may have been read before this dialog existed, and then no signal would come
    // to fill the list.
    FormCreate();
}

TForm3::~TForm3() {
    // The callback holds this and must not outlive the dialog. The signal connections need no such
    // step, as Qt drops them with the receiver.
    context_.workspace->DBCat.unsubscribe(groupsToken_);
    context_.form3 = nullptr;
}

std::string TForm3::text(const char* key) const {
    const StringCatalogue* catalogue = context_.catalogue();
    return catalogue ? catalogue->text(key) : std::string();
}

void TForm3::FormCreate() {
    // Cleared before the check, so that an unread phone book leaves an empty list and not an old
    // one.
    ui_->rCat->clear();
    // Until the phone book has read its tables there are no groups to offer; it fills the
    // list when it reads them.
    if (!context_.workspace->phoneBookLoaded())
        return;
    const tables::Dataset& groups = context_.workspace->groups();
    for (int row = 0; row < groups.visibleCount(); ++row)
        ui_->rCat->addItem(ui::toQString(groups.fieldTextAt(row, 0)));
}

void TForm3::fillOperators(const std::string& selected) {
    ui_->Rop->clear();
    for (const tables::OperatorEntry& entry : context_.workspace->operators())
        ui_->Rop->addItem(ui::toQString(tables::OperatorKey(entry)));
    // Adding starts with no operator chosen. An edited contact whose operator is no longer in the
    // list gets -1 from findText as well, and BitBtn1Click then refuses until one is picked.
    ui_->Rop->setCurrentIndex(selected.empty() ? -1 : ui_->Rop->findText(ui::toQString(selected), Qt::MatchExactly));
}

void TForm3::showAndFocus() {
    show();
    raise();
    activateWindow();
    ui_->RName->setFocus();
}

void TForm3::showForAdding() {
    setWindowTitle(ui::toQString(text("strnew")));
    recno_ = 0;
    ui_->RName->clear();
    ui_->Rphone->clear();
    fillOperators({});
    showAndFocus();
}

void TForm3::showForEditing(int recno, const std::string& name, const std::string& phone, const std::string& oper) {
    setWindowTitle(ui::toQString(text("stredit")));
    recno_ = recno;
    ui_->RName->setText(ui::toQString(name));
    ui_->Rphone->setText(ui::toQString(phone));
    fillOperators(oper);
    showAndFocus();
}

void TForm3::changeEvent(QEvent* event) {
    if (ui::becameActive(this, event))
        FormActivate();
    QWidget::changeEvent(event);
}

// The window that opened the dialog waits while it is in front.
void TForm3::FormActivate() {
    if (QWidget* owner = ui::ownerOf(this))
        owner->setEnabled(false);
    // Runs at each activation, not only at the first, and leaves nothing selected when the list
    // lacks the current group.
    ui_->rCat->setCurrentIndex(
        ui_->rCat->findText(ui::toQString(context_.workspace->currentGroup()), Qt::MatchExactly));
}

void TForm3::hideEvent(QHideEvent* event) {
    FormHide();
    QWidget::hideEvent(event);
}

void TForm3::closeEvent(QCloseEvent* event) {
    // The close event comes while the dialog is still on the screen, so the owner is enabled
    // before it goes. The hide event that follows enables it once more, which changes nothing.
    FormHide();
    QWidget::closeEvent(event);
}

void TForm3::FormHide() {
    if (QWidget* owner = ui::ownerOf(this))
        owner->setEnabled(true);
}

// Enter moves along the fields to the OK button and goes no further.
bool TForm3::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            QWidget* next = watched == ui_->RName    ? static_cast<QWidget*>(ui_->Rphone)
                            : watched == ui_->Rphone ? static_cast<QWidget*>(ui_->Rop)
                            : watched == ui_->Rop    ? static_cast<QWidget*>(ui_->rCat)
                                                     : static_cast<QWidget*>(ui_->BitBtn1);
            next->setFocus();
            // The key is swallowed, so the field does not act on Enter as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Callers return straight after this, so the dialog stays open with what was typed.
void TForm3::refuse(const char* key, QWidget* field) {
    context_.dialogs->message(this, ui::toQString(text(key)));
    field->setFocus();
}

void TForm3::BitBtn1Click() {
    if (ui_->RName->text().isEmpty())
        return refuse("EnterName", ui_->RName);
    const std::string typed = ui::toCp1251(ui_->Rphone->text());
    const auto phone = phonebook::phoneFieldText(typed);
    // An empty number is refused here by itself, whatever phoneFieldText makes of it.
    if (typed.empty() || !phone)
        return refuse("EnterNomber", ui_->Rphone);
    if (ui_->Rop->currentIndex() < 0)
        return refuse("EnterOperator", ui_->Rop);
    const StringCatalogue* catalogue = context_.catalogue();
    const bool adding = catalogue && catalogue->isAddingCaption(ui::toCp1251(windowTitle()));
    // Record number 0 asks for a new contact. Without a catalogue adding is false, but
    // showForAdding has set recno_ to 0, so the result is the same.
    context_.workspace->storeContact(adding ? 0 : recno_, ui::toCp1251(ui_->rCat->currentText()),
                                     ui::toCp1251(ui_->RName->text()), *phone, ui::toCp1251(ui_->Rop->currentText()));
    // Not reached when storing throws: the dialog then keeps its texts and the owner stays
    // disabled.
    hide();
}

void TForm3::BitBtn2Click() {
    hide();
}
