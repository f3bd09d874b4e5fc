// The sending lock as another program sees it: one exclusive byte at 0xF0000000 of the
// outbox, taken by a plain fcntl lock in a process of its own, so that two versions of the
// program exclude each other and dBase programs' lock bytes stay free.
#include "sending/SendLock.h"

#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

// 0: the other process took the lock, 1: the byte is held.
int otherProcessLocks(const std::filesystem::path& file, unsigned long long offset, const char* kind) {
    const std::string command = std::string(QP_PYTHON) + " " + QP_PEERS_DIR + "/lock_byte.py '" + file.string() + "' " +
                                std::to_string(offset) + " " + kind;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SendLock, HoldsExactlyTheByteAtF0000000AgainstAnyLockOfAnotherProcess) {
    testutil::TempDir folder;
    const auto table = folder.path() / "mesoff.DBF";
    testutil::writeFile(table, std::string(64, ' '));
    sending::SendLock lock;
    ASSERT_EQ(lock.tryTake(table), sending::SendLock::Result::Taken);
    struct Case {
        unsigned long long offset;
        const char* kind;
        int expected;
    } cases[] = {
        {0xF0000000ull, "write", 1}, {0xF0000000ull, "read", 1},  {0xEFFFFFFFull, "write", 0},
        {0xF0000001ull, "write", 0}, {1000000000ull, "write", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + c.kind);
        EXPECT_EQ(otherProcessLocks(table, c.offset, c.kind), c.expected);
    }
    lock.release();
    EXPECT_EQ(otherProcessLocks(table, 0xF0000000ull, "write"), 0);
}

} // namespace
