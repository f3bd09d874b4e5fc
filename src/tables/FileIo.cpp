/*
 * Wraps POSIX file calls so that short transfers and interrupted calls are retried and most
 * failures become a TableError naming the file. Replacing a whole file goes through TempFile:
 * construct, write, then commit, which flushes before it renames. A lock on the temporary file
 * tells a live writer from a dead one, and removeStaleTemporaries relies on it to delete only what
 * nobody holds.
 */
#include "tables/FileIo.h"

#include "tables/TableError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tables::fileio {

bool isDenied(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

std::string inQuotes(const std::filesystem::path& file) {
    return "\"" + file.filename().string() + "\"";
}

std::uint64_t fileSize(int fd, const std::filesystem::path& file) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        throw TableError("Cannot read " + inQuotes(file) + ": " + std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

void flush(int fd, const std::filesystem::path& file) {
    while (::fdatasync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // Saved first, because building the message may change errno.
        const int e = errno;
        throw TableError("Cannot write " + inQuotes(file) + ": " + std::strerror(e), isDenied(e));
    }
}

bool Fd::close() {
    if (fd_ < 0)
        return true;
    // release() clears fd_ before the close, so a failed close is not repeated by the destructor
    // on a number that may already belong to another file.
    return ::close(release()) == 0;
}

// Reports no failure of the flush or the close; a caller that must know calls flush() first.
void closeFile(Fd& fd, bool written) {
    if (written && fd.valid())
        ::fdatasync(fd.get());
    fd.close();
}

void flushFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which here means the current folder.
    const Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

std::size_t readAt(int fd, void* data, std::size_t size, std::uint64_t offset, const std::filesystem::path& file) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw TableError("Cannot read " + inQuotes(file) + ": " + std::strerror(errno));
        // End of file: the caller sees the short count and decides whether it is an error.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset, const std::filesystem::path& file) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = errno;
            throw TableError("Cannot write " + inQuotes(file) + ": " + std::strerror(e), isDenied(e));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

namespace {

[[noreturn]] void cannotWrite(const std::filesystem::path& file, int error) {
    throw TableError("Cannot write " + inQuotes(file) + ": " + std::strerror(error), isDenied(error));
}

// The suffix is a dot and six alphanumerics, hence 7: for "phone.mdx" (9 characters)
// "phone.mdx.a1B2c3" (16) matches, while "phone.mdx.bak" does not.
bool isTemporaryOf(const std::string& name, const std::string& target) {
    if (name.size() != target.size() + 7 || !name.starts_with(target) || name[target.size()] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(target.size()) + 1, name.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

// Tells whether path still names the open file, by inode and device. lstat keeps a symlink to the
// file from counting as the file itself.
bool sameFile(int fd, const std::string& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

} // namespace

TempFile::TempFile(const std::filesystem::path& target) : target_(target) {
    // Another process's clean-up may remove the file between its making and its lock: it is made anew.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Reset on each attempt, since mkostemp overwrites the X characters with the name it made.
        path_ = target.string() + ".XXXXXX";
        fd_ = Fd(::mkostemp(path_.data(), O_CLOEXEC));
        if (!fd_.valid())
            cannotWrite(target_, errno);
        if (::flock(fd_.get(), LOCK_EX) == 0 && sameFile(fd_.get(), path_))
            return;
        fd_.close();
    }
    path_.clear();
    cannotWrite(target_, EAGAIN);
}

TempFile::~TempFile() {
    // A valid descriptor means commit() did not finish. The name is removed while the lock is
    // still held, as fd_ closes only after this body.
    if (fd_.valid())
        ::unlink(path_.c_str());
}

void TempFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return sets no errno, so EIO stands in; treating it as failure also keeps the
        // loop from spinning.
        if (n <= 0)
            cannotWrite(target_, n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void TempFile::commit() {
    // The bytes must be on disk before the rename, or a power cut could leave the target's name on
    // an incomplete file. A throw here leaves fd_ open, so the destructor removes the temporary.
    if (::fsync(fd_.get()) != 0)
        cannotWrite(target_, errno);
    // Still locked through the rename, so that no clean-up takes it for a left-over.
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        cannotWrite(target_, errno);
    // Drops the lock and also marks the file as committed for the destructor.
    fd_.close();
    flushFolder(target_.parent_path());
}

void removeStaleTemporaries(const std::filesystem::path& target) {
    std::error_code ec;
    const std::string name = target.filename().string();
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!isTemporaryOf(entry.path().filename().string(), name))
            continue;
        // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps a FIFO of a matching name from
        // stalling the open.
        const Fd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid())
            continue;
        struct stat st {};
        // LOCK_NB skips a file whose writer is alive. The name is compared only after locking,
        // because the writer may have renamed the file between the open and the lock.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && sameFile(fd.get(), entry.path().string()))
            ::unlink(entry.path().c_str());
    }
}

} // namespace tables::fileio
