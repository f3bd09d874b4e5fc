/*
 * Opens, links and closes the phone book's tables and writes contacts into them. Whatever needs
 * the phone book calls loadPhoneBook() first, which reads the tables once and leaves the contacts
 * linked to the groups as their master, so moving the group row changes which contacts are seen.
 * Work on a contact outside the current group drops that link and sets it again afterwards. The
 * operator list is held in memory and refreshed apart from the phone book.
 */
#include "gui/Workspace.h"

#include "gui/AppContext.h"

#include "phonebook/GroupRepair.h"
#include "phonebook/SortByField.h"
#include "ui/Text.h"

namespace {

constexpr const char* kGroupKey = "CAT";
constexpr const char* kContactKey = "NAME";

// Announces a run of changes for the length of a scope.
class ChangeRun {
public:
    // Tying the two signals to construction and destruction sends changesEnded() even when the
    // scope is left by an exception.
    explicit ChangeRun(Workspace& workspace) : workspace_(workspace) { emit workspace_.changesStarting(); }
    ~ChangeRun() { emit workspace_.changesEnded(); }
    ChangeRun(const ChangeRun&) = delete;
    ChangeRun& operator=(const ChangeRun&) = delete;

private:
    Workspace& workspace_;
};

} // namespace

// startGroup_ is a reference, so the caller's string must outlive this object; its value is read
// in readPhoneBook().
Workspace::Workspace(const std::string& startGroup) : startGroup_(startGroup) {}

// The contacts let go of their master before the groups go.
Workspace::~Workspace() {
    DBPhone.setMaster(nullptr, {});
}

void Workspace::closeTables() {
    DBPhone.setMaster(nullptr, {});
    // Each table has its own try, so one that fails to close does not keep the rest open.
    for (tables::Dataset* table : {&DSSent, &DSOut, &DBPhone, &DBCat, &DBOper}) {
        try {
            table->close();
        } catch (...) {
        }
    }
    phoneBookLoaded_ = false;
}

void Workspace::readOperators() {
    // A table the caller had open, as in TForm1::LoadOperatorList, stays open for the caller to
    // close.
    const bool wasOpen = DBOper.isOpen();
    DBOper.open();
    operators_ = tables::LoadOperatorList(DBOper);
    if (!wasOpen)
        DBOper.close();
    emit operatorsChanged();
}

void Workspace::loadPhoneBook() {
    if (phoneBookLoaded_)
        return;
    phoneBookLoaded_ = true; // what the opening sets off may ask again
    try {
        readPhoneBook();
    } catch (...) {
        phoneBookLoaded_ = false;
        DBPhone.setMaster(nullptr, {});
        DBPhone.close();
        DBCat.close();
        throw;
    }
    emit phoneBookRead();
}

void Workspace::readPhoneBook() {
    // A sort the last run did not finish is undone before the tables are read.
    for (const auto& notice : {phonebook::undoSortCutShort(DBCat.tableName(), {}),
                               phonebook::undoSortCutShort(DBPhone.tableName(), {false, "phone.MDX", "CAT"})})
        if (notice && sortNotice) {
            const StringCatalogue* texts = catalogueInUse();
            sortNotice(ui::toQString(notice->textIn(texts ? texts->text(notice->textKey()) : std::string())));
        }
    DBCat.open();
    DBPhone.open();
    // Contacts that a rename cut short left under a name the list lacks get their group back.
    phonebook::restoreMissingGroups(DBCat, DBPhone);
    // The link comes after the repair: linked contacts show only the current group's, and those
    // under a missing name belong to none.
    DBPhone.setMaster(&DBCat, kGroupKey);
    DBCat.first();
    // selectGroup() calls loadPhoneBook() again, which returns at once because the flag is already
    // set.
    if (!startGroup_.empty() && !selectGroup(startGroup_))
        DBCat.first();
}

tables::Dataset& Workspace::groups() {
    loadPhoneBook();
    return DBCat;
}

tables::Dataset& Workspace::contacts() {
    loadPhoneBook();
    return DBPhone;
}

phonebook::ContactLookup& Workspace::lookup() {
    loadPhoneBook();
    return lookup_;
}

// Of several equal names the first visible row wins; -1 means no match.
int Workspace::findGroupRow(const std::string& name) const {
    const int pos = DBCat.fieldIndex(kGroupKey);
    for (int row = 0; row < DBCat.visibleCount(); ++row)
        if (DBCat.fieldTextAt(row, pos) == name)
            return row;
    return -1;
}

bool Workspace::selectGroup(const std::string& name) {
    loadPhoneBook();
    const int row = findGroupRow(name);
    if (row < 0)
        return false;
    DBCat.moveToRow(row);
    return true;
}

std::string Workspace::currentGroup() {
    loadPhoneBook();
    return DBCat.isEmpty() ? std::string() : DBCat.fieldText(kGroupKey);
}

void Workspace::storeContact(int recno, const std::string& cat, const std::string& name, const std::string& phone,
                             const std::string& oper) {
    loadPhoneBook();
    // Lives to the end of the function, so views hear changesEnded() only after the sort.
    const ChangeRun run(*this);
    if (recno == 0) {
        DBPhone.insert();
    } else {
        // The record may belong to another group, where the link would hide it.
        DBPhone.setMaster(nullptr, {});
        DBPhone.setRecordNumber(recno);
        // Reading the number back shows whether the move succeeded; the link is restored before
        // the throw.
        if (DBPhone.recordNumber() != recno) {
            DBPhone.setMaster(&DBCat, kGroupKey);
            throw tables::TableError("Record " + std::to_string(recno) +
                                         " of \"phone.dbf\" was deleted by another user",
                                     "RecordDeleted", {std::to_string(recno), "\"phone.dbf\""});
        }
        DBPhone.edit();
    }
    DBPhone.setFieldText(kGroupKey, cat);
    DBPhone.setFieldText("NAME", name);
    DBPhone.setFieldText("PHONE", phone);
    DBPhone.setFieldText("OPER", oper);
    DBPhone.post();
    // An insert kept the link, so only an edit sets it again.
    if (recno != 0)
        DBPhone.setMaster(&DBCat, kGroupKey);
    selectGroup(cat);
    phonebook::sortByField(DBPhone, kContactKey);
}

const StringCatalogue* AppContext::catalogue() const {
    return workspace ? workspace->catalogueInUse() : nullptr;
}
