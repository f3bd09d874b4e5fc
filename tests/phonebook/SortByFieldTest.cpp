// The fast sort leaves the very bytes the literal bubble sort leaves, in both phone book tables.
#include "phonebook/SortByField.h"

#include "PhoneBookTables.h"
#include "phonebook/LiteralBubbleSort.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tabletest::ansi;

// fill derives OPER from the phone, so contacts with the same name still differ in PHONE and OPER
// when their phones differ.
struct Contact {
    std::string cat, name, phone;
};

// The same contacts in two folders: one sorted by sortByField, one by the literal bubble sort.
class SortByField : public ::testing::Test {
protected:
    // Each Folder creates the tables in a directory of its own, so the files two sorts leave can
    // be compared byte for byte.
    struct Folder {
        testutil::TempDir dir;
        Folder() { tabletest::createAllTables(dir.path()); }
    };

    // Posts the rows in the order given, which is the order the sort starts from. The table is
    // opened by its bare name, so the working folder is set first.
    static void fill(const Folder& folder, const std::vector<Contact>& rows) {
        testutil::WorkingFolder cwd(folder.dir.path());
        tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        phone.open();
        for (const Contact& c : rows) {
            phone.insert();
            phone.setFieldText("CAT", c.cat);
            phone.setFieldText("NAME", c.name);
            phone.setFieldText("PHONE", c.phone);
            phone.setFieldText("OPER", "op " + c.phone);
            phone.post();
        }
    }

    using Sort = std::function<void(tables::Dataset&, std::string_view)>;
    // Sorts the contacts of one group and returns the names of that group in view order.
    static std::vector<std::string> sortGroup(const Folder& folder, const std::string& group, const Sort& sort) {
        testutil::WorkingFolder cwd(folder.dir.path());
        tables::Dataset categ("categ.dbf");
        tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        categ.open();
        // The group must be posted and current before setMaster links phone to it: the contacts
        // then in view, and handed to the sort, are those of this group.
        categ.insert();
        categ.setFieldText("CAT", group);
        categ.post();
        phone.open();
        phone.setMaster(&categ, "CAT");
        sort(phone, "NAME");
        // After a sort the view stands on its first row. A group without contacts has no row to
        // stand on, which reads as -1; the empty group case takes that way.
        EXPECT_EQ(phone.visibleRow(), phone.isEmpty() ? -1 : 0);
        std::vector<std::string> names;
        for (int row = 0; row < phone.visibleCount(); ++row)
            names.push_back(phone.fieldTextAt(row, 1));
        return names;
    }
};

TEST_F(SortByField, ContactsEndAsTheBubbleSortLeavesThem) {
    struct Case {
        const char* name;
        std::vector<Contact> rows;
        std::vector<std::string> sorted; // names of group W afterwards
    };
    // The expected order is that of unsigned Windows-1251 bytes: 'A' (0x41) comes before 'a'
    // (0x61), and the Cyrillic letters lie above both. Ё is 0xA8 and ё 0xB8, below А at 0xC0, Ю at
    // 0xDE and я at 0xFF, which gives Ёлка, ёж, Аня, Юра, яна.
    const Case cases[] = {
        {"letter case and alphabets",
         {{"W", ansi("Борис"), "1"}, {"W", "anna", "2"}, {"W", "Boris", "3"}, {"W", "Anna", "4"}},
         {"Anna", "Boris", "anna", ansi("Борис")}},
        {"duplicates keep their order",
         {{"W", "Bob", "1"}, {"W", "Al", "2"}, {"W", "Bob", "3"}, {"W", "Al", "4"}, {"W", "Bob", "5"}},
         {"Al", "Al", "Bob", "Bob", "Bob"}},
        {"a prefix sorts first",
         {{"W", "Annabel", "1"}, {"W", "Ann", "2"}, {"W", "Anna", "3"}},
         {"Ann", "Anna", "Annabel"}},
        {"Yo before the rest of Cyrillic",
         {{"W", ansi("яна"), "1"},
          {"W", ansi("Аня"), "2"},
          {"W", ansi("ёж"), "3"},
          {"W", ansi("Ёлка"), "4"},
          {"W", ansi("Юра"), "5"}},
         {ansi("Ёлка"), ansi("ёж"), ansi("Аня"), ansi("Юра"), ansi("яна")}},
        {"other groups in between stay as they are",
         {{"Other", "Zed", "1"}, {"W", "Zoe", "2"}, {"Other", "Amy", "3"}, {"W", "Ada", "4"}, {"W", "Max", "5"}},
         {"Ada", "Max", "Zoe"}},
        {"a group of one", {{"Other", "Zed", "1"}, {"W", "Solo", "2"}}, {"Solo"}},
        {"already sorted", {{"W", "A", "1"}, {"W", "B", "2"}}, {"A", "B"}},
        {"an empty group", {{"Other", "B", "1"}, {"Other", "A", "2"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder fast, literal;
        fill(fast, c.rows);
        fill(literal, c.rows);
        EXPECT_EQ(sortGroup(fast, "W", phonebook::sortByField), c.sorted);
        EXPECT_EQ(sortGroup(literal, "W", reference::literalBubbleSort), c.sorted);
        // The names alone can't show whether equal ones changed places, since Bob 1 and Bob 3 read
        // alike. The file bytes include PHONE and OPER and do show it; the index file has to match
        // too.
        for (const char* file : {"phone.dbf", "phone.MDX", "categ.dbf"})
            EXPECT_EQ(testutil::readFile(fast.dir / file), testutil::readFile(literal.dir / file)) << file;
        const auto check = tabletest::check(fast.dir.path());
        EXPECT_EQ(check.exitCode, 0) << check.output;
        // dbfread gives one entry besides the records, hence the + 1: the sort neither adds nor
        // loses a contact.
        EXPECT_EQ(tabletest::dbfread(fast.dir / "phone.dbf").size(), c.rows.size() + 1);
    }
}

TEST_F(SortByField, GroupsSortAsTheBubbleSortLeavesThem) {
    const std::vector<std::string> names = {"Work", "friends", "Family", ansi("Друзья"), "Friends", "Work 2", "Family"};
    Folder fast, literal;
    // Both folders go through the same steps and just the sort differs, chosen by the folder's
    // address. No master is set, so the sort gets the whole table.
    for (Folder* f : {&fast, &literal}) {
        testutil::WorkingFolder cwd(f->dir.path());
        tables::Dataset categ("categ.dbf");
        categ.open();
        for (const auto& n : names) {
            categ.insert();
            categ.setFieldText("CAT", n);
            categ.post();
        }
        if (f == &fast)
            phonebook::sortByField(categ, "CAT");
        else
            reference::literalBubbleSort(categ, "CAT");
        std::vector<std::string> sorted;
        for (int row = 0; row < categ.visibleCount(); ++row)
            sorted.push_back(categ.fieldTextAt(row, 0));
        EXPECT_EQ(sorted, (std::vector<std::string>{"Family", "Family", "Friends", "Work", "Work 2", "friends",
                                                    ansi("Друзья")}));
    }
    EXPECT_EQ(testutil::readFile(fast.dir / "categ.dbf"), testutil::readFile(literal.dir / "categ.dbf"));
}

// A sort that stops half way at a record another process holds has already written some records
// over others: it puts them back at once. (A crash half way leaves the journal, which the next
// start puts back: the crash drills kill sorts for that.)
TEST_F(SortByField, ASortStoppedHalfWayPutsBackWhatItWroteOver) {
    Folder folder;
    // Sorted, the group reads A, B, C, D, so all four records have to change: records 1 and 2 are
    // written before the sort comes to record 3, which the child holds.
    fill(folder, {{"W", "D", "1"}, {"W", "C", "2"}, {"W", "B", "3"}, {"W", "A", "4"}});
    const auto before = tabletest::dbfread(folder.dir / "phone.dbf");
    // ready tells the parent that the child has the record; release keeps the child waiting until
    // the parent is done. Without the first, the sort could run before the record is held and
    // simply succeed.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        testutil::WorkingFolder cwd(folder.dir.path());
        tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        phone.open();
        phone.setRecordNumber(3);
        // edit() with no post() after it holds the record while the child changes nothing in the
        // table.
        phone.edit();
        char byte = 1;
        [[maybe_unused]] auto w = write(ready[1], &byte, 1);
        [[maybe_unused]] auto r = read(release[0], &byte, 1);
        // _exit keeps the child from running destructors or going on with the test as a second
        // process.
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    {
        testutil::WorkingFolder cwd(folder.dir.path());
        tables::Dataset categ("categ.dbf");
        tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        categ.open();
        categ.insert();
        categ.setFieldText("CAT", "W");
        categ.post();
        phone.open();
        phone.setMaster(&categ, "CAT");
        // The holder is let go only after this, so the sort has to fail and put its records back
        // while record 3 is still held.
        EXPECT_THROW(phonebook::sortByField(phone, "NAME"), tables::TableError);
    }
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    waitpid(holder, nullptr, 0);
    // The records written over before the held one were put back at once, and the journal went.
    EXPECT_EQ(tabletest::dbfread(folder.dir / "phone.dbf"), before);
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "phone.dbf.sort"));
    const auto check = tabletest::check(folder.dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// A journal cut short itself means the table was never touched: it goes, and nothing is written.
TEST_F(SortByField, AJournalNotWrittenToItsEndIsDroppedAlone) {
    Folder folder;
    fill(folder, {{"W", "B", "1"}, {"W", "A", "2"}});
    const auto before = testutil::readFile(folder.dir / "phone.dbf");
    for (const std::string& torn : {std::string("QPSORT1\n\x01\0\0\0\x04\0\0\0"), std::string("QPSO")}) {
        {
            // The block closes the stream, so the bytes are in the file before the undo opens it.
            std::ofstream out(folder.dir / "phone.dbf.sort", std::ios::binary);
            out << torn;
        }
        testutil::WorkingFolder cwd(folder.dir.path());
        phonebook::undoSortCutShort("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        EXPECT_FALSE(std::filesystem::exists(folder.dir / "phone.dbf.sort"));
        EXPECT_EQ(testutil::readFile(folder.dir / "phone.dbf"), before);
    }
}

} // namespace
