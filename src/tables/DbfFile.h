#pragma once

#include "tables/FileIo.h"
#include "tables/FileLock.h"
#include "tables/MemoFile.h"
#include "tables/TableError.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// What survives a power cut is what was flushed, and a disk keeps no order between unflushed writes.
// So every write of the table layer goes in one order: a memo text and the memo header's next free
// block, then a flush, then the record that points at the text; a record's bytes, then a flush,
// then the header count that makes them part of the table, then a flush before the write is
// reported done. A cut anywhere leaves a table that counts only records whose bytes are on disk,
// and records that point only at texts that are there. What a cut leaves of a table written by
// others (a header that counts more records than the file holds, a memo pointer past the memo
// file's end) is mended when the table is opened, under its locks, and said once.

namespace tables {

// A field as a new table declares it.
struct FieldSpec {
    std::string name;
    char type; // 'C', 'N', 'D' or 'M'
    int width;
    bool indexed = false; // has a tag in the table's production index
};

// A field as the table file describes it.
struct FieldDef {
    std::string name; // the header's bytes
    char type;
    int width;
    int decimals;
    int offset; // from the start of the record, past the deletion flag byte at 0
    bool indexed;
    // The name as a message may quote it: a damaged header's control characters become '?'.
    std::string shownName() const;
};

namespace languagedriver {
constexpr std::uint8_t kWindowsCyrillic = 0xC9; // windows-1251
constexpr std::uint8_t kDosCyrillic = 0x26;     // code page 866
} // namespace languagedriver

// Something the table layer mended on its own and tells the user once: the English text, and the
// catalogue key and values of the text in the interface's language.
struct TableNotice {
    std::string message;
    std::string textKey;
    std::vector<std::string> textArgs;
    // The catalogue text with the values filled in; the English text when there is none.
    std::string textIn(const std::string& pattern) const {
        return TableError(message, textKey, textArgs).textIn(pattern);
    }
};
// The notices since the last call, oldest first; from any thread.
std::vector<TableNotice> takeTableNotices();
void addTableNotice(TableNotice notice);

// One dBase table file (.dbf), opened read-write in shared mode, with its memo file when it has
// memo fields. Record numbers are 1-based. The file is checked when it is opened: a header that
// does not add up or a field type other than C, N, D and M is refused with a TableError naming the
// file. A header that counts more records than the file holds (a cut tail) is mended: the count
// becomes the whole records there, under the table's append and header locks.
class DbfFile {
public:
    // AsIs leaves a cut tail on disk and reads the whole records there, for a check that writes nothing.
    enum class Opening { Mend, AsIs };

    // Writes a new empty table (and, with memo fields, a dBase III memo file of the same base name
    // with a lower-case ".dbt"); refuses to overwrite either.
    static void create(const std::filesystem::path& file, const std::vector<FieldSpec>& fields,
                       std::uint8_t languageDriver, bool productionIndex);

    explicit DbfFile(const std::filesystem::path& file, Opening opening = Opening::Mend);
    ~DbfFile();
    DbfFile(const DbfFile&) = delete;
    DbfFile& operator=(const DbfFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string quotedName() const; // "phone.dbf", for messages
    const std::vector<FieldDef>& fields() const { return fields_; }
    int headerLength() const { return headerLength_; }
    int recordLength() const { return recordLength_; }
    std::uint8_t version() const { return version_; }
    bool productionIndexFlag() const { return productionIndex_; }
    MemoFile* memo() const { return memo_.get(); }

    // The record count as the header on disk holds it now; checked against the file's size (opened
    // AsIs, a count past the end is taken as the whole records the file holds).
    std::uint32_t readCount() const;

    // Reads count records from first on into out (count * recordLength bytes).
    void readRecords(std::uint32_t first, std::uint32_t count, char* out) const;

    // Writes a whole record in place (the caller holds its lock).
    void writeRecord(std::uint32_t recno, const char* bytes);

    // Writes record recno = count + 1 and the end-of-file byte after it, flushes them, then writes
    // the header's count and date (the caller holds the append lock, and flushes once it has let
    // go of it). Until the header is written a reader sees the table as it was.
    void appendRecord(std::uint32_t recno, const char* bytes);
    // The same for count records one after the other, from first on, in one write.
    void appendRecords(std::uint32_t first, const char* bytes, std::uint32_t count);

    // Forces what was written to disk (records rewritten in place, deletion flags).
    void flush();

    // Sets the date of last change in the header to today, when it is not already today.
    void touchDate();

    // Marks the header and the field's descriptor as having a production index tag.
    void setIndexFlags(int field);

    ByteLock lockRecord(std::uint32_t recno);
    ByteLock lockAppend();
    ByteLock lockHeader();

    // Changes when the file was written by anyone.
    struct Stamp {
        std::int64_t size = -1;
        std::timespec mtime{};
        bool operator==(const Stamp& o) const {
            return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };
    Stamp stamp() const;

private:
    std::uint64_t fileSize() const;
    std::uint32_t wholeRecords() const;
    void mendCutTail();
    void writeAt(const void* data, std::size_t size, std::uint64_t offset);

    std::filesystem::path path_;
    fileio::Fd fd_;
    std::uint8_t version_ = 0;
    int headerLength_ = 0;
    int recordLength_ = 0;
    bool productionIndex_ = false;
    std::vector<FieldDef> fields_;
    std::unique_ptr<MemoFile> memo_;
    std::uint8_t date_[3] = {};
    bool written_ = false;
    Opening opening_ = Opening::Mend;
};

// Today as the three date bytes of a dBase header (year - 1900, month, day).
void todayBytes(std::uint8_t out[3]);

} // namespace tables
