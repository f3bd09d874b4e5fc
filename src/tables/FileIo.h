#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Positioned reads and writes of the table layer's files, and their little-endian numbers.
namespace tables::fileio {

// Reads up to size bytes at offset; fewer only at the end of the file. Throws TableError naming file.
std::size_t readAt(int fd, void* data, std::size_t size, std::uint64_t offset, const std::filesystem::path& file);

// Writes all size bytes at offset. Throws TableError naming file (accessDenied() when refused).
void writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset, const std::filesystem::path& file);

bool isDenied(int error);

// The file's name in quotes, for messages: "phone.dbf".
std::string inQuotes(const std::filesystem::path& file);

std::uint64_t fileSize(int fd, const std::filesystem::path& file);

// Closes fd; a file that was written is flushed first (changes are not forced to disk one by one).
void closeFile(int fd, bool written);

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
