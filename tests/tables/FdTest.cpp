/*
 * Checks that an Fd owns its descriptor alone: moving hands it on and empties the source, while
 * destruction, assignment and close() each release it.
 */
#include "tables/FileIo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

using tables::fileio::Fd;

bool isOpen(int fd) {
    // F_GETFD changes nothing and fails on a closed number, so it can probe a descriptor without
    // owning it.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FdTest, TheLastOwnerClosesTheDescriptorOnce) {
    int raw = -1;
    {
        Fd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = first.get();
        ASSERT_TRUE(first.valid());
        Fd second(std::move(first));
        EXPECT_FALSE(first.valid());
        Fd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(FdTest, AssigningOverAnOwnerClosesWhatItHeld) {
    Fd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int before = held.get();
    held = Fd(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(before) && before != held.get());
    EXPECT_TRUE(held.close());
    EXPECT_FALSE(held.valid());
    EXPECT_TRUE(held.close()); // nothing left to close
}

} // namespace
