// The phone book window's groups and contacts, on real table files.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/phonebook/phone.h"
#include "settings/Settings.h"
#include "tables/TableTestUtil.h"

#include <QTableView>
#include <QTest>

namespace fs = std::filesystem;

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Strings = std::vector<std::string>;

// Exercises group and contact commands against table files in the test folder, with every question
// answered from a script queued beforehand. The visible lists show what the window believes, while
// the stored lists and file contents show what reached the disk. Several tests depend on which
// group is current, since commands act on that group and may move the selection afterwards. A
// restart within a test needs stop() first, then startPhoneBook() to read settings or tables
// afresh.
class Groups : public PhoneBookFixture {};

TEST_F(Groups, StartsOnTheStoredGroupOrTheFirst) {
    seedGroups({"Family", "Work"});
    seedContacts({{"Work", "Ann", "1", "A"}, {"Family", "Bob", "2", "B"}});
    settings::Settings stored;
    stored.group = "Work";
    // The settings are saved before the start because the initial group is chosen then.
    settings::saveSettings(*registry, stored, *protector);
    startPhoneBook();
    EXPECT_EQ(currentGroup(), "Work");
    EXPECT_EQ(contacts(), (Strings{"Ann,1,A"}));
    stop();

    // The stored name is matched with case: "work" finds no group, so the first one, Family, is
    // selected.
    stored.group = "work";
    settings::saveSettings(*registry, stored, *protector);
    startPhoneBook();
    EXPECT_EQ(currentGroup(), "Family");
    EXPECT_EQ(context.workspace->contacts().visibleRow(), 0);
}

TEST_F(Groups, AddingComparesExactlyCutsToThirtyAndSorts) {
    seedGroups({"Work", "Friends"});
    startPhoneBook();
    context.workspace->selectGroup("Work");

    // Friends exists already, so the command reports it and selects that group. The list stays
    // unsorted, which shows that a refused addition does not reorder it.
    dialogs.expect(Kind::Input, "Friends");
    dialogs.expect(Kind::Message);
    click("Add_cat");
    EXPECT_EQ(dialogs.calls()[0].title, q("Новая группа"));
    EXPECT_EQ(dialogs.calls()[0].text, q("Введите название:"));
    EXPECT_EQ(dialogs.calls()[1].text, q("Данная группа уже существует"));
    EXPECT_EQ(currentGroup(), "Friends");
    EXPECT_EQ(groups(), (Strings{"Work", "Friends"}));

    // A different case makes a different name, so this one is added. The sort that follows is by
    // bytes, placing "friends" after "Work", and the selection goes to the first group rather than
    // the new one.
    dialogs.expect(Kind::Input, "friends");
    click("Add_cat");
    EXPECT_EQ(groups(), (Strings{"Friends", "Work", "friends"}));
    EXPECT_EQ(currentGroup(), "Friends");

    // The stored name keeps the first 30 characters, "A" and 29 times "x", and sorts to the front.
    const std::string longName = "A" + std::string(34, 'x'); // 35 characters, new as typed
    dialogs.expect(Kind::Input, QString::fromStdString(longName));
    click("Add_cat");
    EXPECT_EQ(groups(), (Strings{longName.substr(0, 30), "Friends", "Work", "friends"}));

    dialogs.expect(Kind::Input, {}, true); // Cancel gives the empty default
    click("Add_cat");
    EXPECT_EQ(groups().size(), 4u);
    EXPECT_TRUE(dialogs.allAnswered());
    expectTablesCheck();
    EXPECT_EQ(storedGroups(), (Strings{longName.substr(0, 30), "Friends", "Work", "friends"}));
}

// The contacts of the renamed group move, and only they: a group that already bears the
// temporary name keeps its own.
TEST_F(Groups, RenamingMovesOnlyTheGroupsOwnContacts) {
    struct Case {
        const char* to;
        Strings groups;
        Strings stored;
    };
    // "Work 2" sorts to the end of the groups and "Job" to the front, so the renamed group is
    // tried in both positions. In the stored lists each contact keeps its record position, and
    // only the group of Ann and Bob changes.
    const Case cases[] = {
        {"Work 2",
         {"Other", "TemporaryCategoryName", "Work 2"},
         {"Other|Zed|9|Z", "Work 2|Ann|1|A", "TemporaryCategoryName|Tim|7|T", "Work 2|Bob|2|B"}},
        {"Job",
         {"Job", "Other", "TemporaryCategoryName"},
         {"Other|Zed|9|Z", "Job|Ann|1|A", "TemporaryCategoryName|Tim|7|T", "Job|Bob|2|B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // Each case starts from new tables; the files of the previous one, index included, must go
        // before they are created again.
        fs::remove(folder / "categ.dbf");
        fs::remove(folder / "phone.dbf");
        fs::remove(folder / "phone.MDX");
        tables::createTable(folder.path(), tables::categorySchema());
        tables::createTable(folder.path(), tables::phoneSchema());
        seedGroups({"Other", "TemporaryCategoryName", "Work"});
        seedContacts({{"Other", "Zed", "9", "Z"},
                      {"Work", "Ann", "1", "A"},
                      {"TemporaryCategoryName", "Tim", "7", "T"},
                      {"Work", "Bob", "2", "B"}});
        startPhoneBook();
        context.workspace->selectGroup("Work");
        dialogs.expect(Kind::Input, c.to);
        click("Rename_cat");
        EXPECT_EQ(dialogs.calls().back().title, q("Редактирование"));
        EXPECT_EQ(dialogs.calls().back().text, q("Введите название"));
        EXPECT_EQ(groups(), c.groups);
        // After a rename the first group is current, whether or not it is the renamed one. Hence
        // the explicit selection before the contacts are read.
        EXPECT_EQ(currentGroup(), c.groups.front());
        ASSERT_TRUE(context.workspace->selectGroup(c.to));
        EXPECT_EQ(contacts(), (Strings{"Ann,1,A", "Bob,2,B"}));
        EXPECT_EQ(storedContacts(), c.stored);
        expectTablesCheck();
        // The book is stopped before the next round deletes its files, and the script is cleared
        // so that no recorded call carries over.
        stop();
        dialogs.clear();
    }
}

TEST_F(Groups, RenamingToTheSameNameOrAnExistingOneChangesNothing) {
    seedGroups({"Home", "Work"});
    seedContacts({{"Work", "Ann", "1", "A"}});
    startPhoneBook();
    context.workspace->selectGroup("Work");
    // A byte copy of the contact table reveals any rewrite, even one that would leave the listed
    // contacts equal.
    const std::string before = testutil::readFile(folder / "phone.dbf");
    dialogs.expect(Kind::Input, {}, true);
    click("Rename_cat");
    // Entering the group's present name is accepted without a message, unlike the name of another
    // group.
    dialogs.expect(Kind::Input, "Work");
    click("Rename_cat");
    dialogs.expect(Kind::Input, "Home");
    dialogs.expect(Kind::Message);
    click("Rename_cat");
    EXPECT_EQ(dialogs.calls().back().text, q("Данная группа уже существует"));
    // As with adding, a name that is taken moves the selection to the group bearing it.
    EXPECT_EQ(currentGroup(), "Home");
    EXPECT_EQ(testutil::readFile(folder / "phone.dbf"), before);
    EXPECT_EQ(groups(), (Strings{"Home", "Work"}));
}

TEST_F(Groups, AGroupWithContactsIsNotDeleted) {
    seedGroups({"A", "B", "C"});
    seedContacts({{"B", "Ann", "1", "X"}});
    startPhoneBook();
    context.workspace->selectGroup("B");
    dialogs.expect(Kind::Warning);
    click("del_cat");
    EXPECT_EQ(dialogs.texts().back(), q("В данную группу занесены абоненты. Удалите вначале абонентов."));
    EXPECT_EQ(groups(), (Strings{"A", "B", "C"}));

    // Removing B's only contact lifts the obstacle to deleting the group.
    dialogs.expect(Kind::YesNo, "yes");
    click("del_adr");
    EXPECT_EQ(dialogs.texts().back(), q("Вы действительно хотите удалить запись?"));
    click("del_cat"); // no question now
    EXPECT_EQ(groups(), (Strings{"A", "C"}));
    // The group after the deleted one becomes current. C is last, so deleting it next moves the
    // selection back to A.
    EXPECT_EQ(currentGroup(), "C");
    click("del_cat");
    EXPECT_EQ(currentGroup(), "A");
    EXPECT_TRUE(dialogs.allAnswered());
    expectTablesCheck();
}

TEST_F(Groups, DeleteAllTakesOnlyTheCurrentGroup) {
    seedGroups({"A", "B"});
    // The records of both groups alternate, so deleting a contiguous run would take the wrong
    // ones. B's two must survive in their order.
    seedContacts({{"A", "a1", "1", "X"}, {"B", "b1", "2", "X"}, {"A", "a2", "3", "X"}, {"B", "b2", "4", "X"}});
    startPhoneBook();
    context.workspace->selectGroup("A");
    // Refusing comes first, to show that the question itself deletes nothing.
    dialogs.expect(Kind::YesNo, "no");
    click("del_all");
    EXPECT_EQ(contacts().size(), 2u);
    dialogs.expect(Kind::YesNo, "yes");
    click("del_all");
    EXPECT_EQ(dialogs.texts().back(), q("Вы действительно хотите удалить все?"));
    EXPECT_TRUE(contacts().empty());
    EXPECT_EQ(storedContacts(), (Strings{"B|b1|2|X", "B|b2|4|X"}));
    click("del_all"); // an empty group asks nothing
    expectTablesCheck();
}

TEST_F(Groups, CtrlDeleteAsksBeforeDeletingAContactAndDeletesAnEmptyGroup) {
    seedGroups({"A", "B"});
    seedContacts({{"A", "a1", "1", "X"}});
    startPhoneBook();
    auto* grid = control<QTableView>(book(), "GPhone");
    // This question has OK and Cancel and an English text, unlike the Yes/No question of the
    // del_adr button.
    dialogs.expect(Kind::OkCancel, "cancel");
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(dialogs.texts().back(), QStringLiteral("Delete record?"));
    EXPECT_EQ(contacts().size(), 1u);
    dialogs.expect(Kind::OkCancel, "ok");
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(contacts().empty());
    // Group A has just lost its only contact, so the same key in the group grid removes it without
    // a question.
    QTest::keyClick(control<QTableView>(book(), "GCat"), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(groups(), (Strings{"B"}));
}

TEST_F(Groups, ClosingOnlyHides) {
    seedGroups({"A"});
    startPhoneBook();
    click("btn_exit");
    EXPECT_FALSE(book()->isVisible());
    // The window object outlives the exit button, so it can be shown again.
    EXPECT_NE(context.form2, nullptr);
}

} // namespace
