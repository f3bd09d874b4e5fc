#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

// Positioned reads and writes of the table layer's files, and their little-endian numbers.
namespace tables::fileio {

// Owns one open file descriptor (a file, a folder, a socket): it is closed when its owner goes,
// or earlier by close(). Moving hands it on.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes it now. False when the close failed: a write the system delayed may be lost then,
    // so a caller that promises the bytes reads errno.
    bool close();
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Reads up to size bytes at offset; fewer only at the end of the file. Throws TableError naming file.
std::size_t readAt(int fd, void* data, std::size_t size, std::uint64_t offset, const std::filesystem::path& file);

// Writes all size bytes at offset. Throws TableError naming file (accessDenied() when refused).
void writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset, const std::filesystem::path& file);

bool isDenied(int error);

// The file's name in quotes, for messages: "phone.dbf".
std::string inQuotes(const std::filesystem::path& file);

std::uint64_t fileSize(int fd, const std::filesystem::path& file);

// Forces the file's data (and its size) to disk. Throws TableError naming file when the disk refuses.
void flush(int fd, const std::filesystem::path& file);

// Closes fd; a file that was written is flushed first.
void closeFile(Fd& fd, bool written);

// Flushes a folder, so that a rename or a new name in it lasts; a folder that cannot be opened is left.
void flushFolder(const std::filesystem::path& folder);

// A new file beside target under a unique name (target's name, a dot and six characters), made
// with O_EXCL so that it never opens through a symlink someone planted, mode 0600, and locked
// (flock) by its owner until it is renamed over target or dropped. Throws TableError naming target.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile(); // an uncommitted file is removed
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const void* data, std::size_t size);
    // Flushes the file, renames it over target, then flushes the folder so that the rename lasts.
    void commit();

private:
    std::filesystem::path target_;
    std::string path_;
    Fd fd_;
};

// Removes target's temporary files whose owner is gone (no one holds their lock), as a process
// killed before its rename leaves them.
void removeStaleTemporaries(const std::filesystem::path& target);

inline std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
inline void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

} // namespace tables::fileio
