/*
 * Takes and drops one-byte write locks through fcntl, polling with growing pauses until a
 * deadline. The constructor either returns holding the lock or throws. A ByteLock borrows its
 * descriptor and never closes it, so the descriptor must stay open for as long as the lock is
 * held.
 */
#include "tables/FileLock.h"

#include "tables/TableError.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tables {

namespace {

bool tryLock(int fd, std::uint64_t offset, short type, int& error) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    // Open file description locks require l_pid to be 0; otherwise fcntl fails with EINVAL.
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return true;
    error = errno;
    return false;
}

} // namespace

ByteLock::ByteLock(int fd, std::uint64_t offset, const std::string& what, std::string lockedKey,
                   std::vector<std::string> lockedArgs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    // Doubles after each failed try: 50, 100, 200, 400, 800, then 1000 microseconds from there on.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        int error = 0;
        if (tryLock(fd, offset, F_WRLCK, error))
            break;
        // EAGAIN and EACCES mean someone else holds the byte; other errors, apart from an
        // interruption, would not pass by waiting.
        if (error != EAGAIN && error != EACCES && error != EINTR)
            throw TableError("Cannot lock " + what + ": " + std::strerror(error));
        if (Clock::now() >= deadline)
            throw TableError(what + " is locked by another user; try again later", std::move(lockedKey),
                             std::move(lockedArgs));
        std::this_thread::sleep_for(pause);
        // A holder that flushes keeps a lock for milliseconds and takes it again soon after: a waiter
        // that looks only now and then would miss every gap.
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    fd_ = fd;
    offset_ = offset;
}

ByteLock::~ByteLock() {
    release();
}

ByteLock::ByteLock(ByteLock&& other) noexcept : fd_(other.fd_), offset_(other.offset_) {
    // The source forgets the lock, so its destructor cannot unlock what the new owner holds.
    other.fd_ = -1;
}

ByteLock& ByteLock::operator=(ByteLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is dropped before the other is taken over.
        release();
        fd_ = other.fd_;
        offset_ = other.offset_;
        other.fd_ = -1;
    }
    return *this;
}

void ByteLock::release() {
    if (fd_ < 0)
        return;
    int error = 0;
    tryLock(fd_, offset_, F_UNLCK, error);
    fd_ = -1;
}

} // namespace tables
