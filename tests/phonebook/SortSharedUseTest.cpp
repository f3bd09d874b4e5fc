// The sort beside other programs that use the phone book at the same time: it writes only the records whose
// contents move, and the undo of a sort that a crash cut short writes over nothing but what the sort took.
#include "phonebook/SortByField.h"

#include "PhoneBookTables.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tabletest::dbfread;

class SortSharedUse : public PhoneBookTables {
protected:
    // Runs body in another process, as another program would, and waits for it.
    template <typename Body> static int inChild(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            try {
                body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child: %s\n", e.what());
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A classic process-owned fcntl lock on the dBase IV byte of one record, held until the pipe closes.
    pid_t holdRecord(int recno) {
        int ready[2], release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(release[1]);
            const int fd = ::open((dir_ / "phone.dbf").c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = off_t(0xEFFFFFFEll - recno);
            fl.l_len = 1;
            char byte = fcntl(fd, F_SETLK, &fl) == 0 ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            (void)!read(release[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 1) << "the lock was not taken";
        close(ready[0]);
        release_ = release[1];
        return pid;
    }
    void letGo(pid_t holder) {
        close(release_);
        waitpid(holder, nullptr, 0);
    }

    int release_ = -1;
};

// Equal names keep their order, so the records already in place are not written at all: a sort goes on past
// a record another program holds as long as its contents stay. A group large enough that an unstable sort would
// reorder equal names.
TEST_F(SortSharedUse, EqualNamesKeepTheirOrderAndRecordsInPlaceAreNotWritten) {
    addGroup("W");
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back({"W", i <= 24 ? "Ann" : "Bob", std::to_string(i), "op"});
    rows.push_back({"W", "Zed", "41", "op"});
    rows.push_back({"W", "Bob", "42", "op"}); // the only record out of place, with the one before it
    contacts.appendRecords(rows);
    selectGroup("W");
    const pid_t holder = holdRecord(10);
    EXPECT_NO_THROW(phonebook::sortByField(contacts, "NAME"));
    letGo(holder);
    std::vector<std::string> expected;
    for (int i = 1; i <= 40; ++i)
        expected.push_back((i <= 24 ? "Ann," : "Bob,") + std::to_string(i) + ",op");
    expected.push_back("Bob,42,op");
    expected.push_back("Zed,41,op");
    EXPECT_EQ(shown(), expected);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "phone.dbf.sort"));
}

// A sort killed after its first write leaves its journal. Another program then deletes a record the journal
// holds: the undo puts back the others and leaves the deleted one, and the records around it, as they are.
TEST_F(SortSharedUse, TheUndoAfterACrashSkipsARecordDeletedMeanwhile) {
    addGroup("W");
    for (const char* name : {"D", "C", "B", "A"})
        addContact(contacts, "W", name, std::string(1, char('1' + ('D' - name[0]))), "op");
    const std::vector<std::string> before = dbfread(dir_ / "phone.dbf");
    ASSERT_EQ(before.size(), 5u);
    const std::string journal = (dir_ / "phone.dbf.sort").string();
    contacts.close();
    groups.close();

    const int crashed = inChild([] {
        tables::Dataset categ("categ.dbf");
        tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        categ.open();
        phone.open();
        phone.setMaster(&categ, "CAT");
        phone.subscribe([](tables::Dataset::Change change) {
            // The journal is written before the first record: the first change after it is that record.
            if (change == tables::Dataset::Change::DataChanged && std::filesystem::exists("phone.dbf.sort"))
                _exit(9);
        });
        phonebook::sortByField(phone, "NAME");
    });
    ASSERT_EQ(crashed, 9);
    ASSERT_TRUE(std::filesystem::exists(journal));
    ASSERT_NE(dbfread(dir_ / "phone.dbf"), before) << "the sort wrote nothing before it stopped";

    // Record 3 (B) goes while no one has the phone book open.
    ASSERT_EQ(inChild([] {
                  tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
                  phone.open();
                  phone.setRecordNumber(3);
                  if (phone.recordNumber() != 3)
                      _exit(4);
                  phone.deleteRecord();
              }),
              0);
    phonebook::undoSortCutShort("phone.dbf", phoneOptions());
    EXPECT_EQ(dbfread(dir_ / "phone.dbf"), (std::vector<std::string>{before[0], before[1], before[2], before[4]}));
    EXPECT_FALSE(std::filesystem::exists(journal));
    const auto check = tabletest::check(dir_.path());
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// Another program rewrites a group in place within the same clock tick as the sort's last look, so that the
// table's size and time stamp stay as they were: the sort still sorts what is on disk, and loses nothing.
TEST_F(SortSharedUse, ASortSortsWhatIsOnDiskEvenWhenItsStampDidNotMove) {
    for (const char* name : {"C", "A"})
        addGroup(name);
    const std::filesystem::path table = dir_ / "categ.dbf";
    struct stat before {};
    ASSERT_EQ(::stat(table.c_str(), &before), 0);
    {
        tables::Dataset other("categ.dbf");
        other.open();
        other.first();
        other.edit();
        other.setFieldText("CAT", "B");
        other.post();
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), times, 0), 0);

    phonebook::sortByField(groups, "CAT");
    EXPECT_EQ(dbfread(table), (std::vector<std::string>{dbfread(table).front(), "A", "B"}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "categ.dbf.sort"));
}

// A record the sort is about to write is changed by another program after the sort read it: the sort writes
// nothing over that change; it stops, puts back what it wrote and says the table is busy.
TEST_F(SortSharedUse, ASortStopsRatherThanWriteOverARecordChangedMeanwhile) {
    for (const char* name : {"C", "B", "A"})
        addGroup(name);
    bool changed = false;
    groups.subscribe([&](tables::Dataset::Change change) {
        // Once the sort wrote its first record, record 3 is next.
        if (change != tables::Dataset::Change::DataChanged || changed || groups.fieldTextAt(0, 0) != "A")
            return;
        changed = true;
        tables::Dataset other("categ.dbf");
        other.open();
        other.setRecordNumber(3);
        other.edit();
        other.setFieldText("CAT", "D");
        other.post();
    });
    try {
        phonebook::sortByField(groups, "CAT");
        ADD_FAILURE() << "the sort wrote over another program's change";
    } catch (const tables::TableError& e) {
        EXPECT_EQ(e.textKey(), "TableLocked");
    }
    const std::filesystem::path table = dir_ / "categ.dbf";
    EXPECT_EQ(dbfread(table), (std::vector<std::string>{dbfread(table).front(), "C", "B", "D"}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "categ.dbf.sort"));
}

} // namespace
