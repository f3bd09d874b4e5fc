// Group export and import from the phone book window, through the file dialogs.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/phonebook/phone.h"

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Strings = std::vector<std::string>;

// Runs export and import from the book's buttons, with scripted file dialogs returning paths
// inside the test folder. Each answer is queued before its click, and the outcome is read from the
// exported file, the visible contacts or the error text. Files carry name, number and operator but
// no group, so imported lines land in whichever group is current.
class Exchange : public PhoneBookFixture {
protected:
    QString path(const char* name) const { return QString::fromStdString((folder / name).string()); }
};

TEST_F(Exchange, ExportSuggestsTheGroupAndImportAddsToTheCurrentGroup) {
    seedGroups({cp("Друзья"), "Empty"});
    seedContacts({{cp("Друзья"), "Anna", "123", "OperatorA"}, {cp("Друзья"), "Boris", "456", "OperatorB"}});
    startPhoneBook();
    context.workspace->selectGroup(cp("Друзья"));
    dialogs.expect(Kind::SaveFile, path("out.txt"));
    click("btn_export");
    EXPECT_EQ(dialogs.calls().back().text, q("Друзья"));
    EXPECT_EQ(testutil::readFile(folder / "out.txt"), "Anna,123,OperatorA\r\nBoris,456,OperatorB\r\n");
    // Export walks through the contacts and leaves the current row on the last of the two.
    EXPECT_EQ(context.workspace->contacts().visibleRow(), 1);

    context.workspace->selectGroup("Empty");
    click("btn_export"); // nothing to export: no dialog
    dialogs.expect(Kind::OpenFile, path("out.txt"));
    click("btn_import");
    EXPECT_EQ(currentGroup(), "Empty");
    EXPECT_EQ(contacts(), (Strings{"Anna,123,OperatorA", "Boris,456,OperatorB"}));
    // Import, by contrast, ends on the first row.
    EXPECT_EQ(context.workspace->contacts().visibleRow(), 0);
    EXPECT_TRUE(dialogs.allAnswered());
    expectTablesCheck();
}

TEST_F(Exchange, ImportStopsAtABadNumberAndNamesThePhoneColumn) {
    seedGroups({"G"});
    startPhoneBook();
    // The trailing blank makes "123 " invalid. Anna's line before it stays imported, and Boris's
    // after it is not reached. Bare line feeds are accepted although export writes CR LF.
    testutil::writeFile(folder / "in.txt", "Anna,1,A\nIvan,123 ,A\nBoris,2,B\n");
    dialogs.expect(Kind::OpenFile, path("in.txt"));
    dialogs.expect(Kind::Error);
    click("btn_import");
    EXPECT_EQ(dialogs.texts().back(), q("'123 ' is not a valid integer value for field 'Телефон'"));
    EXPECT_EQ(contacts(), (Strings{"Anna,1,A"}));
    expectTablesCheck();
}

TEST_F(Exchange, AMissingOrCancelledFileImportsNothingAndAFolderThatCannotBeWrittenSaysWhy) {
    seedGroups({"G"});
    seedContacts({{"G", "Anna", "1", "A"}});
    startPhoneBook();
    // The chosen file does not exist, and no error dialog is queued for it: the import ends
    // silently.
    dialogs.expect(Kind::OpenFile, path("none.txt"));
    click("btn_import");
    dialogs.expect(Kind::OpenFile, {}, true);
    click("btn_import");
    dialogs.expect(Kind::SaveFile, {}, true);
    click("btn_export");
    // The parent folders do not exist, so the file cannot be created.
    dialogs.expect(Kind::SaveFile, path("no/such/out.txt"));
    dialogs.expect(Kind::Error);
    click("btn_export");
    // Only the system's reason is compared, leaving the rest of the message open.
    EXPECT_TRUE(dialogs.texts().back().contains(QStringLiteral("No such file or directory")))
        << dialogs.texts().back().toStdString();
    EXPECT_EQ(contacts().size(), 1u);
    EXPECT_TRUE(dialogs.allAnswered());
}

} // namespace
