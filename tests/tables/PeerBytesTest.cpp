// The bytes that other dBase programs read or lock, taken from the files the program wrote and checked against
// the dBase conventions themselves: our own reader would share any slip of our writer.
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "tables/DbfFile.h"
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

unsigned byteAt(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b.at(at));
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    return byteAt(b, at) | byteAt(b, at + 1) << 8 | byteAt(b, at + 2) << 16 | std::uint32_t(byteAt(b, at + 3)) << 24;
}

std::size_t le16(const std::string& b, std::size_t at) {
    return byteAt(b, at) | byteAt(b, at + 1) << 8;
}

// Offset of the first tag's header block in an index file: the page number in the first slot of the tag table.
std::size_t firstTagHeader(const std::string& mdx) {
    return std::size_t(le32(mdx, 544)) * 512;
}

// The tables as quillpost-init leaves them, before any record goes in.
TEST(NewTables, CarryTheBytesDbaseProgramsReadFirst) {
    testutil::TempDir dir;
    ASSERT_EQ(run(std::string(QP_INIT_TOOL) + " " + quote(dir.path())).exitCode, 0);
    const struct {
        const char* file;
        unsigned version;       // byte 0: 0x83 with a dBase III memo file, 0x03 without
        unsigned driver;        // byte 29: the code page of the text
        unsigned production;    // byte 28: a production index of the same name
        unsigned indexedFields; // bit i: descriptor byte 31 of field i is 1
    } cases[] = {
        {"operator.DBF", 0x03, 0x26, 0, 0}, {"categ.dbf", 0x03, 0xC9, 0, 0}, {"phone.dbf", 0x03, 0xC9, 1, 1},
        {"mesoff.DBF", 0x83, 0xC9, 0, 0},   {"sent.DBF", 0x83, 0xC9, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dbf = testutil::readFile(dir / c.file);
        ASSERT_GE(dbf.size(), 32u + 32 + 2);
        EXPECT_EQ(byteAt(dbf, 0), c.version);
        EXPECT_EQ(byteAt(dbf, 28), c.production);
        EXPECT_EQ(byteAt(dbf, 29), c.driver);
        const std::size_t header = le16(dbf, 8);
        const std::size_t fields = (header - 33) / 32;
        for (std::size_t i = 0; i < fields; ++i)
            EXPECT_EQ(byteAt(dbf, 32 + 32 * i + 31), (c.indexedFields >> i) & 1) << "field " << i;
        EXPECT_EQ(byteAt(dbf, header - 1), 0x0Du);
        // An empty table is its header and the end-of-file byte.
        EXPECT_EQ(dbf.size(), header + 1);
        EXPECT_EQ(dbf.back(), '\x1A');
    }
    // dBase III memo files: the next free block, 1, and the version byte 3 at offset 16, in one 512-byte block.
    for (const char* memo : {"mesoff.dbt", "sent.dbt"}) {
        SCOPED_TRACE(memo);
        const std::string dbt = testutil::readFile(dir / memo);
        ASSERT_EQ(dbt.size(), 512u);
        EXPECT_EQ(le32(dbt, 0), 1u);
        EXPECT_EQ(byteAt(dbt, 16), 0x03u);
    }
}

// A reader that takes the code page from the language-driver byte alone, as dBase programs do, reads the
// Cyrillic text of each kind of table right.
TEST(NewTables, AReaderGuidedByTheLanguageDriverReadsTheirCyrillicText) {
    testutil::TempDir dir;
    ASSERT_EQ(run(std::string(QP_INIT_TOOL) + " " + quote(dir.path())).exitCode, 0);
    testutil::WorkingFolder cwd(dir.path());
    {
        Dataset oper("operator.DBF", DatasetOptions{true, "", ""});
        oper.open();
        oper.insert();
        oper.setFieldText("OPER", ansi("Киевстар"));
        oper.post();
        Dataset cat("categ.dbf");
        cat.open();
        cat.insert();
        cat.setFieldText("CAT", ansi("Друзья"));
        cat.post();
    }
    EXPECT_EQ(dbfread(dir / "operator.DBF", "auto").at(1), "Киевстар||");
    EXPECT_EQ(dbfread(dir / "categ.dbf", "auto").at(1), "Друзья");
}

class PeerBytes : public TableFolder {
protected:
    std::string file(const char* name) const { return testutil::readFile(dir_ / name); }
};

// Another program that opens a table whose production index flags are missing finds them set once we
// kept the index: byte 28 of the header and byte 31 of the CAT field's descriptor, no other.
TEST_F(PeerBytes, KeepingTheIndexSetsTheTablesIndexFlags) {
    std::string dbf = file("phone.dbf");
    dbf[28] = 0;
    dbf[32 + 31] = 0;
    testutil::writeFile(dir_ / "phone.dbf", dbf);
    Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    dbf = file("phone.dbf");
    EXPECT_EQ(byteAt(dbf, 28), 1u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(byteAt(dbf, 32 + 32 * i + 31), i == 0 ? 1u : 0u) << "field " << i;
}

// Byte 20 of the tag header goes up by one, modulo 256, with each change of the tag, so that programs that cache
// its blocks know to read them again.
TEST_F(PeerBytes, EveryChangeOfTheTagMovesItsChangeCounterOn) {
    Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    addContact(phone, "Work", "Ann");
    const std::size_t counter = firstTagHeader(file("phone.MDX")) + 20;
    const unsigned before = byteAt(file("phone.MDX"), counter);
    addContact(phone, "Home", "Bob");
    EXPECT_EQ(byteAt(file("phone.MDX"), counter), (before + 1) & 0xFF) << "one insert";

    std::string mdx = file("phone.MDX");
    mdx[counter] = '\xFF';
    testutil::writeFile(dir_ / "phone.MDX", mdx);
    Dataset again("phone.dbf", phoneOptions()); // sees the file as it is now
    again.open();
    addContact(again, "Work", "Cid");
    EXPECT_EQ(byteAt(file("phone.MDX"), counter), 0u) << "the counter wraps";

    const unsigned atEdit = byteAt(file("phone.MDX"), counter);
    again.first();
    again.edit();
    again.setFieldText("CAT", "Zoo");
    again.post();
    EXPECT_NE(byteAt(file("phone.MDX"), counter), atEdit) << "a changed key";
}

// Runs body in a child process and returns its pid.
template <typename Body> pid_t spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A classic process-owned fcntl lock on one byte of the file, as dBase programs on Linux take it.
bool plainLock(const std::filesystem::path& file, off_t byte) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
}

// Appending is guarded by byte 0xEFFFFFFF of the table: another program holding it keeps our append out
// (the bytes above it, where the sending lock sits, do not), and our append keeps theirs out.
TEST_F(PeerBytes, TheAppendLockIsTheByteDbaseProgramsLock) {
    const struct {
        off_t byte;
        bool excludes;
    } cases[] = {{0xEFFFFFFF, true}, {0xF0000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = spawn([&] {
            if (plainLock(dir_ / "mesoff.DBF", c.byte))
                (void)!write(ready[1], "x", 1);
            std::this_thread::sleep_for(std::chrono::seconds(60));
        });
        char x;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        const std::string before = file("mesoff.DBF");
        Dataset out("mesoff.DBF");
        out.open();
        if (c.excludes) {
            EXPECT_THROW(addRecord(out, {{"NOMB", "1"}}), TableError);
            out.cancel();
            EXPECT_EQ(file("mesoff.DBF"), before);
        } else {
            EXPECT_NO_THROW(addRecord(out, {{"NOMB", "1"}}));
        }
        kill(holder, SIGKILL);
        waitFor(holder);
        close(ready[0]);
        close(ready[1]);
    }

    DbfFile ours(dir_ / "mesoff.DBF");
    ByteLock appending = ours.lockAppend();
    EXPECT_EQ(waitFor(spawn([this] { _exit(plainLock(dir_ / "mesoff.DBF", 0xEFFFFFFF) ? 1 : 0); })), 0)
        << "their append lock was granted during ours";
    appending.release();
    EXPECT_EQ(waitFor(spawn([this] { _exit(plainLock(dir_ / "mesoff.DBF", 0xEFFFFFFF) ? 0 : 1); })), 0);
}

} // namespace
