#include "tables/MemoFile.h"

#include "tables/FileIo.h"
#include "tables/TableError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tables {

using fileio::le32;
using fileio::putLe32;
using fileio::readAt;

using fileio::inQuotes;

void MemoFile::create(const std::filesystem::path& file) {
    const fileio::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        throw TableError("Cannot create " + inQuotes(file) + ": " + std::strerror(errno), errno == EACCES);
    unsigned char header[512] = {};
    putLe32(header, 1);
    header[16] = 0x03;
    fileio::writeAt(fd.get(), header, sizeof header, 0, file);
    fileio::flush(fd.get(), file);
}

MemoFile::MemoFile(const std::filesystem::path& file, Flavour flavour) : path_(file), flavour_(flavour) {
    fd_ = fileio::Fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd_.valid()) {
        const int e = errno;
        throw TableError("Cannot open " + inQuotes(file) + ": " + std::strerror(e),
                         e == EACCES || e == EPERM || e == EROFS);
    }
    unsigned char header[32] = {};
    if (readAt(fd_.get(), header, sizeof header, 0, path_) < 24) {
        throw TableError("The memo file " + inQuotes(file) + " is damaged: it is shorter than its header");
    }
    if (flavour_ == Flavour::DBase4) {
        const std::uint32_t size = header[20] | (header[21] << 8);
        blockSize_ = size == 0 ? 512 : size;
        if (blockSize_ % 512 != 0 && blockSize_ != 64 && blockSize_ != 32) {
            throw TableError("The memo file " + inQuotes(file) + " is damaged: block size " + std::to_string(size));
        }
    }
}

MemoFile::~MemoFile() {
    fileio::closeFile(fd_, written_);
}

std::string MemoFile::name() const {
    return inQuotes(path_);
}

std::uint64_t MemoFile::fileSize() const {
    return fileio::fileSize(fd_.get(), path_);
}

bool MemoFile::contains(std::uint32_t block) const {
    return block == 0 || static_cast<std::uint64_t>(block) * blockSize_ < fileSize();
}

std::string MemoFile::read(std::uint32_t block) const {
    if (block == 0)
        return {};
    const std::uint64_t size = fileSize();
    const std::uint64_t start = static_cast<std::uint64_t>(block) * blockSize_;
    if (start >= size)
        throw TableError("The memo file " + name() + " is damaged: a record points to block " + std::to_string(block) +
                         " past its end");
    if (flavour_ == Flavour::DBase4) {
        unsigned char head[8];
        if (readAt(fd_.get(), head, 8, start, path_) != 8 || le32(head) != 0x0008FFFFu)
            throw TableError("The memo file " + name() + " is damaged at block " + std::to_string(block));
        const std::uint32_t length = le32(head + 4);
        if (length < 8 || start + length > size)
            throw TableError("The memo file " + name() + " is damaged: the text at block " + std::to_string(block) +
                             " runs past its end");
        std::string text(length - 8, '\0');
        readAt(fd_.get(), text.data(), text.size(), start + 8, path_);
        return text;
    }
    // dBase III: the text runs up to the first end-of-file byte.
    std::string text;
    std::vector<char> chunk(4096);
    std::uint64_t offset = start;
    while (offset < size) {
        const std::size_t n = readAt(fd_.get(), chunk.data(), chunk.size(), offset, path_);
        if (n == 0)
            break;
        auto end = std::find(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), '\x1A');
        text.append(chunk.begin(), end);
        if (end != chunk.begin() + static_cast<std::ptrdiff_t>(n))
            break;
        offset += n;
    }
    return text;
}

// The first block past the file's last byte; the header block counts, so it is never below 1.
std::uint64_t MemoFile::endBlock(std::uint64_t size) const {
    return std::max<std::uint64_t>(1, (size + blockSize_ - 1) / blockSize_);
}

bool MemoFile::endsInOpenText(std::uint64_t size) const {
    const std::uint64_t end = endBlock(size);
    if (flavour_ != Flavour::DBase3 || end <= 1)
        return false;
    const std::uint64_t from = (end - 1) * blockSize_;
    std::vector<char> last(static_cast<std::size_t>(size - from));
    const std::size_t n = readAt(fd_.get(), last.data(), last.size(), from, path_);
    return std::find(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(n), '\x1A') ==
           last.begin() + static_cast<std::ptrdiff_t>(n);
}

std::uint32_t MemoFile::append(std::string_view text) {
    if (text.empty())
        return 0;
    ByteLock lock(fd_.get(), lockoffset::kMemo, "The memo file " + name());
    unsigned char header[4];
    if (readAt(fd_.get(), header, 4, 0, path_) != 4)
        throw TableError("The memo file " + name() + " is damaged: it is shorter than its header");
    const std::uint32_t nextFree = le32(header);
    const std::uint64_t size = fileSize();

    // New texts go just past the file's last byte, whatever the header says: a next-free block
    // behind that point names blocks a crashed writer left (or a damaged header), one past it
    // would leave a hole up to it, and both are mended here by the header written below.
    std::vector<char> bytes;
    std::uint64_t from = endBlock(size) * blockSize_;
    if (endsInOpenText(size)) {
        // The last text runs to the end of the file without its end mark (a cut file): it gets one,
        // so that it ends where it ends now and does not run on into the new text.
        from = size;
        bytes.assign({'\x1A', '\x1A'});
        bytes.resize(static_cast<std::size_t>(endBlock(size + 2) * blockSize_ - size), '\0');
    }
    const std::uint64_t block = (from + bytes.size()) / blockSize_;
    const std::size_t textStart = bytes.size();
    if (flavour_ == Flavour::DBase4) {
        if (text.size() > 0xFFFFFFFFu - 8)
            throw TableError("The text is too long for the memo file " + name());
        bytes.resize(textStart + 8);
        putLe32(reinterpret_cast<unsigned char*>(bytes.data() + textStart), 0x0008FFFFu);
        putLe32(reinterpret_cast<unsigned char*>(bytes.data() + textStart) + 4,
                static_cast<std::uint32_t>(text.size() + 8));
        bytes.insert(bytes.end(), text.begin(), text.end());
    } else {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back('\x1A');
        bytes.push_back('\x1A');
    }
    const std::uint64_t blocks = (bytes.size() - textStart + blockSize_ - 1) / blockSize_;
    const std::uint64_t newEnd = block + blocks;
    // Block numbers are 32 bits in the header and ten digits in a record.
    if (newEnd > 0xFFFFFFFFu)
        throw TableError("The memo file " + name() + " is full: it has no block number left for a new text");
    bytes.resize(static_cast<std::size_t>(newEnd * blockSize_ - from), '\0');
    written_ = true;
    fileio::writeAt(fd_.get(), bytes.data(), bytes.size(), from, path_);

    // A dBase IV file keeps its free list; its head moves only when the list is empty.
    if (flavour_ == Flavour::DBase3 || nextFree >= endBlock(size)) {
        putLe32(header, static_cast<std::uint32_t>(newEnd));
        fileio::writeAt(fd_.get(), header, 4, 0, path_);
    }
    return static_cast<std::uint32_t>(block);
}

void MemoFile::flush() {
    fileio::flush(fd_.get(), path_);
}

void MemoFile::mendCutHeader() {
    const auto nextFree = [&] {
        unsigned char header[4];
        return readAt(fd_.get(), header, 4, 0, path_) == 4 ? le32(header) : 0u;
    };
    if (nextFree() <= endBlock(fileSize()))
        return;
    ByteLock lock(fd_.get(), lockoffset::kMemo, "The memo file " + name());
    const std::uint64_t end = endBlock(fileSize());
    if (nextFree() <= end || end > 0xFFFFFFFFu)
        return; // another writer's text has come meanwhile, or the file is past what a header can count
    unsigned char header[4];
    putLe32(header, static_cast<std::uint32_t>(end));
    written_ = true;
    fileio::writeAt(fd_.get(), header, 4, 0, path_);
    flush();
}

std::string MemoFile::checkHeader(std::uint32_t lastText) const {
    unsigned char header[4];
    if (readAt(fd_.get(), header, 4, 0, path_) != 4)
        return name() + ": shorter than its header";
    const std::uint32_t nextFree = le32(header);
    if (nextFree == 0)
        return name() + ": the next free block is 0";
    // Blocks past the recorded end are left over from an interrupted write and harmless; a
    // next-free block past the file's end, or one that another writer would put over a text a
    // record holds, is not.
    const std::uint64_t end = endBlock(fileSize());
    if (nextFree > end)
        return name() + ": the next free block " + std::to_string(nextFree) + " lies past the end of the file (block " +
               std::to_string(end) + ")";
    if (flavour_ == Flavour::DBase3 && lastText != 0 && nextFree <= lastText)
        return name() + ": the next free block " + std::to_string(nextFree) +
               " lies inside the texts (one starts at block " + std::to_string(lastText) + ")";
    return {};
}

std::string MemoFile::textFault(std::uint32_t block) const {
    try {
        (void)read(block);
    } catch (const TableError& e) {
        return e.what();
    }
    if (block == 0 || flavour_ != Flavour::DBase3)
        return {};
    // A text with its end mark stops inside the file; one without runs to the end.
    const std::uint64_t size = fileSize();
    const std::uint64_t start = static_cast<std::uint64_t>(block) * blockSize_;
    std::vector<char> chunk(4096);
    for (std::uint64_t offset = start; offset < size;) {
        const std::size_t n = readAt(fd_.get(), chunk.data(), chunk.size(), offset, path_);
        if (n == 0)
            break;
        if (std::find(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), '\x1A') !=
            chunk.begin() + static_cast<std::ptrdiff_t>(n))
            return {};
        offset += n;
    }
    return "The memo file " + name() + " is damaged: the text at block " + std::to_string(block) +
           " runs to the end of the file without its end mark";
}

} // namespace tables
