#pragma once

#include "tables/FileIo.h"
#include "tables/FileLock.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tables {

// A dBase memo file (.dbt): texts of any length in numbered blocks. Both flavours are read; new
// texts are written in the flavour of the file, always at its end, so that a text that is being
// written never overwrites blocks a record still points to.
class MemoFile {
public:
    enum class Flavour { DBase3, DBase4 };

    // Writes an empty dBase III memo file with 512-byte blocks; fails when the file exists.
    static void create(const std::filesystem::path& file);

    MemoFile(const std::filesystem::path& file, Flavour flavour);
    ~MemoFile();
    MemoFile(const MemoFile&) = delete;
    MemoFile& operator=(const MemoFile&) = delete;

    Flavour flavour() const { return flavour_; }
    std::uint32_t blockSize() const { return blockSize_; }
    const std::filesystem::path& path() const { return path_; }

    // The text that starts at block; block 0 means no text. Throws TableError for a block past the
    // end of the file or a damaged block.
    std::string read(std::uint32_t block) const;

    // Stores text in new blocks at the end of the file and returns the first; an empty text needs none (0).
    // The text is not flushed: the caller flushes before it writes a record that points at it.
    std::uint32_t append(std::string_view text);
    void flush();

    // A next-free block past the file's end, as a cut leaves it when the header reached the disk and the
    // text it was written for did not, is set to the file's end (flushed). Nothing a record points at moves.
    void mendCutHeader();

    // True when block lies inside the file (0, no text, counts as inside).
    bool contains(std::uint32_t block) const;

    // Faults of the header (empty when sound). lastText: the highest block a record's text starts at.
    std::string checkHeader(std::uint32_t lastText = 0) const;

    // What is wrong with the text at block (empty when nothing): past the end, a damaged block, or
    // a text that runs to the end of the file without its end mark.
    std::string textFault(std::uint32_t block) const;

private:
    std::uint64_t endBlock(std::uint64_t size) const;
    // The file ends inside a text that has no end mark.
    bool endsInOpenText(std::uint64_t size) const;
    std::uint64_t fileSize() const;
    std::string name() const;

    std::filesystem::path path_;
    Flavour flavour_;
    std::uint32_t blockSize_ = 512;
    fileio::Fd fd_;
    bool written_ = false;
};

} // namespace tables
