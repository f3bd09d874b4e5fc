/*
 * Holds the sending lock as an open descriptor: tryTake() keeps it in fd_ only once the lock is
 * granted, so a valid fd_ means the lock is held, and closing it gives the lock up.
 */
#include "sending/SendLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sending {

SendLock::~SendLock() {
    release();
}

SendLock::Result SendLock::tryTake(const std::filesystem::path& table) {
    // A lock already held is given up first, even if this try then ends Busy or Failed.
    release();
    error_.clear();
    tables::fileio::Fd fd(::open(table.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        error_ = "Cannot open \"" + table.filename().string() + "\": " + std::strerror(errno);
        return Result::Failed;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kOffset);
    fl.l_len = 1;
    if (::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES)
            return Result::Busy;
        error_ = "Cannot lock \"" + table.filename().string() + "\" for sending: " + std::strerror(error);
        return Result::Failed;
    }
    fd_ = std::move(fd);
    return Result::Taken;
}

void SendLock::release() {
    fd_.close(); // closing the description lets the lock go
}

} // namespace sending
