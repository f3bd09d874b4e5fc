#include "tables/FileIo.h"

#include "tables/TableError.h"

#include <cerrno>
#include <cstring>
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

void closeFile(int fd, bool written) {
    if (fd < 0)
        return;
    if (written)
        ::fdatasync(fd);
    ::close(fd);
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

} // namespace tables::fileio
