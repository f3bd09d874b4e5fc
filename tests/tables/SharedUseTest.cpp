/*
 * Forks children that use the same table files as the test, and checks that locks, appends and
 * deletes hold up between processes. The children open a Dataset of their own or take a bare fcntl
 * lock. Where the test must act while a child holds a lock, the child writes one byte to a pipe
 * once it has it, then sleeps until it is killed. Files are read back through dbfread and the
 * check tool as well as through Dataset, so a slip shared by our writer and reader can still show.
 */
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "tables/Mdx.h"
#include "util/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tables;
using namespace tabletest;

namespace {

class SharedUseTest : public TableFolder {};

// Runs body in a child process; returns its pid. The child never returns into the test.
template <typename Body> pid_t spawn(Body body) {
    // The child gets a copy of the test's memory and ends in _exit, which unwinds nothing, so the
    // fixture's destructors run in the parent alone.
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            code = 3;
        }
        _exit(code);
    }
    return pid;
}

// Blocks until the child ends. A death by signal comes back as 128 plus its number, so SIGKILL, 9,
// gives 137 and can't be taken for the codes 0, 1 or 3 used here.
int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SharedUseTest, TwoProcessesAppendingAtOnceKeepEveryRecordAndTheIndex) {
    const auto writer = [this](const std::string& who) {
        return [this, who] {
            Dataset phone((dir_ / "phone.dbf").string(), phoneOptions());
            phone.open();
            // Each writer fills five groups, a0 to a4 or b0 to b4, with 200 contacts apiece, so
            // keys keep going into the middle of the CAT index and not just at its end.
            for (int i = 0; i < 1000; ++i)
                addContact(phone, who + std::to_string(i % 5), who + "-" + std::to_string(i), std::to_string(i));
            phone.close();
        };
    };
    const pid_t a = spawn(writer("a"));
    const pid_t b = spawn(writer("b"));
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);

    const auto rows = dbfread(dir_ / "phone.dbf");
    EXPECT_EQ(rows.size(), 2001u) << rows[0];
    MdxIndex index(dir_ / "phone.MDX", "CAT");
    EXPECT_EQ(index.entries().size(), 2000u);
    const auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    EXPECT_EQ(phone.visibleCount(), 2000);
    // Each writer's contacts of one group stay in the order they were written.
    phone.first();
    // a0 is the lowest of the ten groups, and a-0 the first contact put in it.
    EXPECT_EQ(phone.fieldText("NAME"), "a-0");
}

TEST_F(SharedUseTest, AWriterKilledAtAnyMomentLeavesReadableTables) {
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = spawn([this] {
            Dataset phone((dir_ / "phone.dbf").string(), phoneOptions());
            Dataset out((dir_ / "mesoff.DBF").string());
            phone.open();
            out.open();
            for (int i = 0;; ++i) {
                addContact(phone, "g" + std::to_string(i % 3), "n" + std::to_string(i));
                // The length follows from NOMB alone, 600 to 1499 characters (number 950 gives
                // 650), so the loop after the kill can work out what each memo must hold. All are
                // longer than one 512-byte memo block.
                addRecord(out, {{"NOMB", std::to_string(i)}, {"MESSAGE", std::string(600 + i % 900, 'm')}});
                // Every fourth pass also sets the first contact's key and deletes a message, so
                // the kill can land in those changes and not just in an append.
                if (i % 4 == 0) {
                    phone.first();
                    phone.edit();
                    phone.setFieldText("CAT", "g" + std::to_string(i % 5));
                    phone.post();
                    out.first();
                    out.deleteRecord();
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 37 * round));
        kill(pid, SIGKILL);
        EXPECT_EQ(waitFor(pid), 128 + SIGKILL);

        // Read before a Dataset opens them again, since opening may repair the index and hide what
        // the kill left.
        for (const char* table : {"phone.dbf", "mesoff.DBF"}) {
            const auto rows = dbfread(dir_ / table);
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows[0].rfind("dbfread failed", 0), std::string::npos) << rows[0];
        }
        // Opening repairs an index the writer left half-changed.
        Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        Dataset out("mesoff.DBF");
        out.open();
        // Every memo a record points to is whole.
        for (out.first(); !out.eof(); out.next()) {
            const std::size_t i = std::stoul(out.fieldText("NOMB"));
            EXPECT_EQ(out.fieldText("MESSAGE"), std::string(600 + i % 900, 'm'));
        }
        phone.close();
        out.close();
        const auto r = check(dir_.path());
        EXPECT_EQ(r.exitCode, 0) << "round " << round << ": " << r.output;
    }
}

TEST_F(SharedUseTest, ALockedRecordIsRefusedAndLeftUnchanged) {
    Dataset cat("categ.dbf");
    cat.open();
    addRecord(cat, {{"CAT", "A"}});
    cat.close();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = spawn([&] {
        Dataset mine((dir_ / "categ.dbf").string());
        mine.open();
        mine.first();
        mine.edit();
        (void)!write(ready[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const std::string before = testutil::readFile(dir_ / "categ.dbf");
    cat.open();
    cat.first();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(cat.edit(), TableError);
    EXPECT_THROW(cat.deleteRecord(), TableError);
    // Both refusals must come well within the holder's 60-second sleep, so they can't result from
    // waiting for its lock to go.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(testutil::readFile(dir_ / "categ.dbf"), before);
    kill(holder, SIGKILL);
    waitFor(holder);
    cat.edit(); // the lock went with its process
    cat.cancel();
    close(ready[0]);
    close(ready[1]);
}

// The other program here is plain fcntl on the byte the dBase IV convention gives a record (0xEFFFFFFE minus its
// number), not our own code, which would share any slip in that number.
TEST_F(SharedUseTest, RecordLocksSitOnTheDbaseIvByteOfTheRecord) {
    Dataset cat("categ.dbf");
    cat.open();
    for (const char* name : {"A", "B", "C"})
        addRecord(cat, {{"CAT", name}});
    const struct {
        std::uint32_t recno;
        off_t byte;
    } cases[] = {{1, 0xEFFFFFFD}, {3, 0xEFFFFFFB}};
    // F_SETLK fails at once, without waiting, if the byte is held elsewhere. The descriptor stays
    // open because closing it would drop the process's fcntl locks on the file; this runs only in
    // children, whose end frees both.
    auto lockByte = [this](off_t byte) {
        const int fd = ::open((dir_ / "categ.dbf").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = byte;
        fl.l_len = 1;
        return ::fcntl(fd, F_SETLK, &fl) == 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recno);
        // Their lock stops our edit of that record and of no other.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = spawn([&] {
            if (lockByte(c.byte))
                (void)!write(ready[1], "x", 1);
            std::this_thread::sleep_for(std::chrono::seconds(60));
        });
        char x;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        cat.setRecordNumber(static_cast<int>(c.recno));
        EXPECT_THROW(cat.edit(), TableError);
        // Record 2 has byte 0xEFFFFFFC, between those of records 1 and 3, so a lock of ours that
        // was too wide would run into theirs here.
        cat.setRecordNumber(2);
        cat.edit();
        cat.cancel();
        kill(holder, SIGKILL);
        waitFor(holder);
        close(ready[0]);
        close(ready[1]);

        // Our edit's lock stops theirs.
        cat.setRecordNumber(static_cast<int>(c.recno));
        cat.edit();
        // The codes are turned round: 1 if the lock was granted, 0 if it was refused, so 0 is the
        // pass.
        EXPECT_EQ(waitFor(spawn([&] { _exit(lockByte(c.byte) ? 1 : 0); })), 0) << "their lock was granted";
        cat.cancel();
    }
}

TEST_F(SharedUseTest, AnEditOfARecordAnotherProcessDeletedIsRefused) {
    Dataset cat("categ.dbf");
    cat.open();
    addRecord(cat, {{"CAT", "A"}});
    addRecord(cat, {{"CAT", "B"}});
    // Puts cat on A before the other process deletes it, so edit can refuse only if it notices
    // what changed in the file since.
    cat.first();
    EXPECT_EQ(waitFor(spawn([this] {
                  Dataset theirs((dir_ / "categ.dbf").string());
                  theirs.open();
                  theirs.first();
                  theirs.deleteRecord();
              })),
              0);
    const std::string before = testutil::readFile(dir_ / "categ.dbf");
    try {
        cat.edit();
        FAIL() << "edited a deleted record";
    } catch (const TableError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("deleted by another user"));
    }
    EXPECT_FALSE(cat.isEditing());
    EXPECT_EQ(testutil::readFile(dir_ / "categ.dbf"), before);
    EXPECT_EQ(dbfread(dir_ / "categ.dbf").size(), 2u) << "only B is live";
}

} // namespace
