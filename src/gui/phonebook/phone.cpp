/*
 * Shows the groups in one grid and the current group's contacts in another, and adds, renames,
 * deletes, exports and imports them. DBPhone is linked to DBCat by the group field, so moving to
 * another group changes which contacts are in view. The click handlers for groups, contacts and
 * files call loadPhoneBook before they touch a table, then look for the cases in which there is
 * nothing to do. Longer changes take a grid off its table, either with Detached or between
 * changesStarting and changesEnded. Contacts are typed in the dialog at context_.form3, and a
 * picked one leaves by the recipientChosen signal.
 */
#include "gui/phonebook/phone.h"

#include "ui_phone.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/phonebook/edit.h"
#include "phonebook/GroupExchange.h"
#include "phonebook/GroupFile.h"
#include "phonebook/SortByField.h"
#include "rules/StringCatalogue.h"
#include "ui/DataBinding.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

namespace {

// Groups and contacts are sorted by these fields.
constexpr const char* kGroupKey = "CAT";
constexpr const char* kContactKey = "NAME";
// Borne by a group and its contacts only between the two steps of a rename in Rename_catClick.
constexpr const char* kTemporaryGroup = "TemporaryCategoryName";

// Detaches a grid from its table for the length of a scope, so that it does not redraw at each
// step of a sort or a move.
class Detached {
public:
    // The table is remembered before it is taken away. A second Detached on the same model finds
    // none, puts none back and leaves the restoring to the outer one.
    explicit Detached(ui::DatasetModel* model) : model_(model), dataset_(model->dataset()) {
        model_->setDataset(nullptr);
    }
    // Runs when an exception leaves the scope too, so a failed sort or move does not leave the
    // grid empty.
    ~Detached() { model_->setDataset(dataset_); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    ui::DatasetModel* model_;
    tables::Dataset* dataset_;
};

} // namespace

// The workspace must exist before this window, since its two tables are bound here, ahead of the
// constructor's body.
TForm2::TForm2(AppContext& context)
    : context_(context), DBCat(context.workspace->DBCat), DBPhone(context.workspace->DBPhone),
      ui_(std::make_unique<Ui::TForm2>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("Form2"));

    // Buttons whose theme icon the desktop lacks get the style's nearest one.
    const std::pair<QToolButton*, QStyle::StandardPixmap> fallbacks[] = {
        {ui_->Add_cat, QStyle::SP_FileDialogNewFolder},
        {ui_->Rename_cat, QStyle::SP_FileDialogDetailedView},
        {ui_->del_cat, QStyle::SP_TrashIcon},
        {ui_->Sel_Adr, QStyle::SP_DialogApplyButton},
        {ui_->add_adr, QStyle::SP_FileIcon},
        {ui_->edit_adr, QStyle::SP_FileDialogContentsView},
        {ui_->del_adr, QStyle::SP_DialogDiscardButton},
        {ui_->del_all, QStyle::SP_DialogResetButton},
        {ui_->btn_import, QStyle::SP_DialogOpenButton},
        {ui_->btn_export, QStyle::SP_DialogSaveButton},
        {ui_->btn_exit, QStyle::SP_DialogCloseButton},
    };
    for (const auto& [button, pixmap] : fallbacks) {
        if (button->icon().isNull())
            button->setIcon(style()->standardIcon(pixmap));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    // Sized once every button has its icon: a button without one shows its text, and is wide.
    ui::setFrame(this, ui::Frame::SizeableNoMinimise, QSize(640, 283));
    ui::centerOnScreen(this);

    // Makes a new action at each call, because a menu needs a separator of its own. The window
    // owns them.
    auto separator = [this] {
        auto* action = new QAction(this);
        action->setSeparator(true);
        return action;
    };
    ui_->GCat->addActions({ui_->CatAdd, ui_->CatRename, separator(), ui_->CatDelete});
    ui_->GPhone->addActions({ui_->PhoneAdd, ui_->PhoneEdit, separator(), ui_->PhoneDelete});

    catModel_ = new ui::DatasetModel(&DBCat, {{QStringLiteral("CAT"), QStringLiteral("Группа"), 0}}, this);
    phoneModel_ = new ui::DatasetModel(&DBPhone,
                                       {{QStringLiteral("NAME"), QStringLiteral("Имя"), 20},
                                        {QStringLiteral("PHONE"), QStringLiteral("Телефон"), 11},
                                        {QStringLiteral("OPER"), QStringLiteral("Оператор"), 0}},
                                       this);
    ui_->GCat->setDatasetModel(catModel_);
    ui_->GPhone->setDatasetModel(phoneModel_);
    ui_->GCat->installEventFilter(this);
    ui_->GPhone->installEventFilter(this);
    wireEvents();
    connect(context_.workspace, &Workspace::changesStarting, this, &TForm2::changesStarting);
    connect(context_.workspace, &Workspace::changesEnded, this, &TForm2::changesEnded);
    context_.form2 = this;
}

TForm2::~TForm2() {
    context_.form2 = nullptr;
}

void TForm2::wireEvents() {
    // Ties a signal to a handler without parameters and runs it through the guard. What the signal
    // carries, such as the index of a double click, is dropped, so handlers work from the current
    // records of the tables.
    auto on = [this](auto* sender, auto signal, void (TForm2::*handler)()) {
        connect(sender, signal, this, [this, handler] { handle([this, handler] { (this->*handler)(); }); });
    };
    on(ui_->Add_cat, &QToolButton::clicked, &TForm2::Add_catClick);
    on(ui_->Rename_cat, &QToolButton::clicked, &TForm2::Rename_catClick);
    on(ui_->del_cat, &QToolButton::clicked, &TForm2::del_catClick);
    on(ui_->Sel_Adr, &QToolButton::clicked, &TForm2::GPhoneDblClick);
    on(ui_->add_adr, &QToolButton::clicked, &TForm2::phone_addClick);
    on(ui_->edit_adr, &QToolButton::clicked, &TForm2::phone_editClick);
    on(ui_->del_adr, &QToolButton::clicked, &TForm2::phone_delClick);
    on(ui_->del_all, &QToolButton::clicked, &TForm2::del_allClick);
    on(ui_->btn_import, &QToolButton::clicked, &TForm2::btn_importClick);
    on(ui_->btn_export, &QToolButton::clicked, &TForm2::btn_exportClick);
    on(ui_->btn_exit, &QToolButton::clicked, &TForm2::btn_exitClick);
    on(ui_->CatAdd, &QAction::triggered, &TForm2::Add_catClick);
    on(ui_->CatRename, &QAction::triggered, &TForm2::Rename_catClick);
    on(ui_->CatDelete, &QAction::triggered, &TForm2::del_catClick);
    on(ui_->PhoneAdd, &QAction::triggered, &TForm2::phone_addClick);
    on(ui_->PhoneEdit, &QAction::triggered, &TForm2::phone_editClick);
    on(ui_->PhoneDelete, &QAction::triggered, &TForm2::phone_delClick);
    on(ui_->GPhone, &QAbstractItemView::doubleClicked, &TForm2::GPhoneDblClick);
}

std::string TForm2::text(const char* key) const {
    const StringCatalogue* catalogue = context_.catalogue();
    return catalogue ? catalogue->text(key) : std::string();
}

Workspace& TForm2::data() const {
    return *context_.workspace;
}

// ---- start and end ----

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Called at each showing and again by the handlers, so loadPhoneBook has to bear being
    // repeated.
    handle([this] { data().loadPhoneBook(); });
}

void TForm2::closeEvent(QCloseEvent* event) {
    handle([this] { FormClose(); });
    QWidget::closeEvent(event);
}

// Reached by the exit button and by picking a recipient too, as both go through close().
void TForm2::FormClose() {
    emit closed();
}

// Runs can nest, so they are counted: two starts take the count to 1 and 2, two ends to 1 and 0.
// Only the first start takes the contact grid off its table and only the last end puts it back. A
// start without its end would leave the grid empty.
void TForm2::changesStarting() {
    if (changeRuns_++ == 0)
        phoneModel_->setDataset(nullptr);
}

void TForm2::changesEnded() {
    if (--changeRuns_ == 0)
        phoneModel_->setDataset(&DBPhone);
}

void TForm2::btn_exitClick() {
    close();
}

// Ctrl+Delete in either grid is handled here and kept from the grid. On a group it takes the path
// of the delete button with its checks; on a contact it asks a question of its own, and only when
// there is a contact to delete.
bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            if (watched == ui_->GCat) {
                handle([this] { del_catClick(); });
                return true;
            }
            if (watched == ui_->GPhone) {
                handle([this] {
                    if (!DBPhone.isEmpty() &&
                        context_.dialogs->askOkCancel(this, ui::toQString(text("DeleteRecordQuery"))))
                        DBPhone.deleteRecord();
                });
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the current group ----

QString TForm2::phoneLabel() const {
    // Index 1 is the PHONE column in the list given to phoneModel_. Changing the order of the
    // columns there means changing it here, or the messages about bad numbers would name another
    // field.
    return phoneModel_->columns()[1].title;
}

void TForm2::SortByField(tables::Dataset& table, const char* field) {
    // Any table other than DBCat is taken for the contacts.
    Detached detached(&table == &DBCat ? catModel_ : phoneModel_);
    phonebook::sortByField(table, field);
}

// ---- groups ----

void TForm2::Add_catClick() {
    data().loadPhoneBook();
    const std::string name = ui::toCp1251(context_.dialogs->input(
        this, ui::toQString(text("NewGroup")), ui::toQString(text("EnterGroupName")) + QLatin1Char(':'), QString()));
    if (name.empty())
        return;
    // selectGroup serves as the test for a duplicate: true means that a group bears the name
    // already, and that group is now the current one.
    if (data().selectGroup(name)) {
        context_.dialogs->message(this, ui::toQString(text("GroupExists")));
        return;
    }
    DBCat.insert();
    DBCat.setFieldText(kGroupKey, name);
    DBCat.post();
    // Sorted after the post, so that the new record takes its place among the others.
    SortByField(DBCat, kGroupKey);
}

// The contacts that move are told apart by their record numbers, taken before anything moves:
// a group that already bears the temporary name, or contacts left with it, keep theirs.
void TForm2::Rename_catClick() {
    data().loadPhoneBook();
    if (DBCat.isEmpty())
        return;
    // Kept because the search for the new name below can move the current group.
    const int groupRecno = DBCat.recordNumber();
    const std::string oldName = DBCat.fieldText(kGroupKey);
    const std::string newName = ui::toCp1251(context_.dialogs->input(
        this, ui::toQString(text("stredit")), ui::toQString(text("EnterGroupName")), ui::toQString(oldName)));
    // An unchanged name ends here; the search below would find the group itself and report it as
    // existing.
    if (newName.empty() || newName == oldName)
        return;
    if (data().selectGroup(newName)) {
        context_.dialogs->message(this, ui::toQString(text("GroupExists")));
        return;
    }
    // Back to the group being renamed, so that DBPhone shows its contacts again for the collecting
    // below.
    DBCat.setRecordNumber(groupRecno);
    std::vector<int> members;
    members.reserve(static_cast<std::size_t>(DBPhone.visibleCount()));
    {
        Detached detached(phoneModel_);
        // The numbers are collected before any change: a contact given another group drops out of
        // the linked view, and a walk that changed records as it went would lose its place.
        for (DBPhone.first(); !DBPhone.eof(); DBPhone.next())
            members.push_back(DBPhone.recordNumber());
        // From "Work" to "Home" the contacts move at once. "Work 2" contains "Work", so the
        // contacts go to the temporary name first, the group record follows, and then the contacts
        // get "Work 2". In both cases the group record takes its final name last.
        if (newName.find(oldName) == std::string::npos) {
            moveContacts(members, newName);
        } else {
            moveContacts(members, kTemporaryGroup);
            DBCat.edit();
            DBCat.setFieldText(kGroupKey, kTemporaryGroup);
            DBCat.post();
            moveContacts(members, newName);
        }
        // The record is found again by its number, as moving the contacts may have shifted the
        // current group.
        DBCat.setRecordNumber(groupRecno);
        DBCat.edit();
        DBCat.setFieldText(kGroupKey, newName);
        DBCat.post();
    }
    SortByField(DBCat, kGroupKey);
}

// Gives the contacts with these record numbers the named group, skipping those that are gone.
// DBPhone comes back linked to DBCat, whether this ends normally or by an exception.
void TForm2::moveContacts(const std::vector<int>& recnos, const std::string& group) {
    // While the link holds, only the current group's contacts are in view; without it each number
    // can be reached whatever group its record bears.
    DBPhone.setMaster(nullptr, {});
    try {
        for (const int recno : recnos) {
            DBPhone.setRecordNumber(recno);
            if (DBPhone.recordNumber() != recno)
                continue; // deleted meanwhile by another program
            try {
                DBPhone.edit();
            } catch (const tables::TableError& e) {
                // Only a deleted record is passed over. Any other table error goes on to the outer
                // catch and ends the move.
                if (e.textKey() != "RecordDeleted")
                    throw;
                continue; // deleted by another program since the view was last read
            }
            DBPhone.setFieldText(kGroupKey, group);
            DBPhone.post();
        }
    } catch (...) {
        // The link is restored before the error goes on, or the grid would afterwards show the
        // contacts of all groups.
        DBPhone.setMaster(&DBCat, kGroupKey);
        throw;
    }
    DBPhone.setMaster(&DBCat, kGroupKey);
}

void TForm2::del_catClick() {
    data().loadPhoneBook();
    if (DBCat.isEmpty())
        return;
    // A group goes only when it has no contacts, since they would be left with the name of a group
    // that no longer exists. An empty group is deleted without a question.
    if (!DBPhone.isEmpty()) {
        context_.dialogs->warning(this, ui::toQString(text("ExistsName")));
        return;
    }
    DBCat.deleteRecord();
}

// ---- contacts ----

void TForm2::phone_addClick() {
    data().loadPhoneBook();
    // A contact belongs to a group, so without one there is nothing to add it to.
    if (DBCat.isEmpty() || !context_.form3)
        return;
    context_.form3->showForAdding();
}

void TForm2::phone_editClick() {
    data().loadPhoneBook();
    if (DBPhone.isEmpty() || !context_.form3)
        return;
    context_.form3->showForEditing(DBPhone.recordNumber(), DBPhone.fieldText("NAME"), DBPhone.fieldText("PHONE"),
                                   DBPhone.fieldText("OPER"));
}

// Stores a contact in the current group without opening the dialog. The number is checked first,
// and a bad one is reported over the asker's window with the typed text and the column's title;
// nothing is stored then.
void TForm2::addTypedContact(QWidget* asker, const std::string& name, const std::string& typedPhone,
                             const std::string& oper) {
    const auto phone = phonebook::phoneFieldText(typedPhone);
    if (!phone) {
        context_.dialogs->error(asker, ui::toQString(phonebook::badNumberMessage(text("NotInteger"), typedPhone,
                                                                                 ui::toCp1251(phoneLabel()))));
        return;
    }
    // Record number 0 makes it a new contact.
    data().storeContact(0, data().currentGroup(), name, *phone, oper);
}

void TForm2::phone_delClick() {
    data().loadPhoneBook();
    if (DBPhone.isEmpty())
        return;
    if (context_.dialogs->askYesNo(this, ui::toQString(text("StrDelRecord"))))
        DBPhone.deleteRecord();
}

void TForm2::del_allClick() {
    data().loadPhoneBook();
    if (DBPhone.isEmpty())
        return;
    if (!context_.dialogs->askYesNo(this, ui::toQString(text("DelAll"))))
        return;
    Detached detached(phoneModel_);
    // Each deletion takes a record out of the view, so the loop returns to the first one until
    // none is left: three contacts take three rounds. Only the current group is emptied, since the
    // link keeps other contacts out of view.
    for (DBPhone.first(); !DBPhone.isEmpty(); DBPhone.first())
        DBPhone.deleteRecord();
}

void TForm2::GPhoneDblClick() {
    data().loadPhoneBook();
    // Without a caller waiting for a recipient, a double click or the select button does nothing
    // and the window stays open.
    if (!recipientWanted_)
        return;
    const bool onContact = !DBPhone.isEmpty();
    // An empty group still answers, with three empty texts, and the window closes; receivers must
    // be ready for that.
    emit recipientChosen(onContact ? DBPhone.fieldText("OPER") : std::string(),
                         onContact ? DBPhone.fieldText("PHONE") : std::string(),
                         onContact ? DBPhone.fieldText("NAME") : std::string());
    close();
}

// ---- exchange files ----

void TForm2::btn_exportClick() {
    data().loadPhoneBook();
    if (DBPhone.isEmpty())
        return;
    const QString file = context_.dialogs->saveFile(this, QString(), QString(), ui::toQString(data().currentGroup()));
    if (file.isEmpty())
        return;
    // The path goes out as UTF-8, unlike the texts for the tables, which toCp1251 turns into
    // windows-1251.
    const phonebook::ExchangeResult result = phonebook::exportGroup(DBPhone, file.toStdString());
    if (!result.ok())
        context_.dialogs->error(this, ui::errorText(result.detail));
}

void TForm2::btn_importClick() {
    data().loadPhoneBook();
    if (DBCat.isEmpty())
        return;
    const QString file = context_.dialogs->openFile(this, QString(), QString());
    // With no file chosen, or one that does not exist, nothing is imported and the view only
    // returns to its first contact.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        DBPhone.first();
        return;
    }
    phonebook::ExchangeResult result;
    {
        // The scope ends before the messages below, so the grid is back on its table while they
        // are shown.
        Detached detached(phoneModel_);
        result = phonebook::importGroup(DBPhone, data().currentGroup(), file.toStdString());
    }
    // For a bad number the detail is the offending text, which goes into the same message as in
    // addTypedContact. For other failures it describes the error.
    if (result.failure == phonebook::ExchangeResult::Failure::BadNumber)
        context_.dialogs->error(this, ui::toQString(phonebook::badNumberMessage(text("NotInteger"), result.detail,
                                                                                ui::toCp1251(phoneLabel()))));
    else if (!result.ok())
        context_.dialogs->error(this, ui::errorText(result.detail));
}
