// A group renamed while another program deletes one of its contacts.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/phonebook/phone.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Strings = std::vector<std::string>;
using Change = tables::Dataset::Change;

class RenameSharedUse : public PhoneBookFixture {};

// Another program deletes Ann (record 1) while the rename moves the group's contacts: the rename moves Bob,
// leaves the deleted record and the other group's contact where they are, and succeeds. Ann goes either before
// her own move, while our view still shows her, or after it, so that the second pass over a name that holds the
// old one (through the temporary name) finds her gone.
TEST_F(RenameSharedUse, AContactDeletedDuringTheRenameIsLeftAndNoOtherMoves) {
    struct Case {
        const char* to;
        // When the other program deletes Ann, told from the contacts table's notifications.
        std::function<bool(const tables::Dataset&, Change)> when;
        Strings groups, stored;
    };
    const Case cases[] = {
        {"Job",
         [](const tables::Dataset& phone, Change) { return phone.master() == nullptr; },
         {"Job", "Other"},
         {"Job|Bob|2|B", "Other|Zed|9|Z"}},
        {"Work 2",
         [](const tables::Dataset& phone, Change change) {
             return phone.master() == nullptr && change == Change::DataChanged && phone.recordNumber() == 1 &&
                    phone.fieldText("CAT") == "TemporaryCategoryName";
         },
         {"Other", "Work 2"},
         {"Work 2|Bob|2|B", "Other|Zed|9|Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        for (const char* file : {"categ.dbf", "phone.dbf", "phone.MDX"})
            fs::remove(folder / file);
        tables::createTable(folder.path(), tables::categorySchema());
        tables::createTable(folder.path(), tables::phoneSchema());
        seedGroups({"Other", "Work"});
        seedContacts({{"Work", "Ann", "1", "A"}, {"Work", "Bob", "2", "B"}, {"Other", "Zed", "9", "Z"}});
        startPhoneBook();
        ASSERT_TRUE(context.workspace->selectGroup("Work"));
        bool deleted = false;
        const int token = context.workspace->contacts().subscribe([&](Change change) {
            if (deleted || !c.when(context.workspace->contacts(), change))
                return;
            deleted = true;
            const pid_t pid = fork();
            if (pid == 0) {
                tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
                phone.open();
                phone.setRecordNumber(1);
                if (phone.recordNumber() != 1 || phone.fieldText("NAME") != "Ann")
                    _exit(4);
                phone.deleteRecord();
                _exit(0);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program did not delete Ann";
        });
        dialogs.expect(Kind::Input, c.to);
        click("Rename_cat");
        context.workspace->contacts().unsubscribe(token);
        EXPECT_TRUE(deleted);
        EXPECT_EQ(groups(), c.groups);
        EXPECT_EQ(storedContacts(), c.stored);
        expectTablesCheck();
        stop();
        dialogs.clear();
    }
}

} // namespace
