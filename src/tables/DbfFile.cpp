/*
 * Creates, opens, checks and updates a dBase table file, with its memo file when a field needs
 * one. Opening verifies the header before anything relies on it, and record positions are then
 * computed from the header and record lengths found there. Header updates on an open table take
 * the header lock themselves, whereas record and append locks are left to the caller, except while
 * mending. An append writes and flushes its records before the header counts them, so a broken
 * append leaves at worst an uncounted tail, which the next mending open marks off.
 */
#include "tables/DbfFile.h"

#include "tables/FileIo.h"
#include "tables/FileName.h"
#include "tables/TableError.h"
#include "text/Clock.h"
#include "text/PeerText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tables {

using fileio::isDenied;
using fileio::le16;
using fileio::le32;
using fileio::putLe16;
using fileio::putLe32;
using fileio::readAt;

using fileio::inQuotes;

namespace {

// Bytes of a header as a one-line message may quote them.
std::string shown(std::string_view bytes) {
    // A line break left in a damaged field name would split the message in two.
    std::string out = peertext::cleaned(bytes);
    std::replace(out.begin(), out.end(), '\n', '?');
    return out;
}

} // namespace

std::string FieldDef::shownName() const {
    return shown(name);
}

namespace {
// Guards the notices, which all threads of the process share.
std::mutex noticeMutex;
std::vector<TableNotice> notices;
} // namespace

std::vector<TableNotice> takeTableNotices() {
    std::lock_guard<std::mutex> lock(noticeMutex);
    // The list is emptied in the same step, so each notice is handed out once.
    return std::exchange(notices, {});
}

void addTableNotice(TableNotice notice) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    notices.push_back(std::move(notice));
}

// The year counts from 1900 and tm_mon from 0: 5 March 2024 becomes 124, 3, 5.
void todayBytes(std::uint8_t out[3]) {
    const std::tm tm = wallclock::localNow();
    out[0] = static_cast<std::uint8_t>(tm.tm_year);
    out[1] = static_cast<std::uint8_t>(tm.tm_mon + 1);
    out[2] = static_cast<std::uint8_t>(tm.tm_mday);
}

void DbfFile::create(const std::filesystem::path& file, const std::vector<FieldSpec>& fields,
                     std::uint8_t languageDriver, bool productionIndex) {
    bool hasMemo = false;
    // Starts at 1 for the deletion flag that precedes the fields in each record.
    int recordLength = 1;
    for (const auto& f : fields) {
        hasMemo = hasMemo || f.type == 'M';
        recordLength += f.width;
    }
    // A fixed part of 32 bytes, 32 for each field and one end mark: 3 fields make 129. The buffer
    // is one byte longer, for the end-of-file byte of a table without records.
    const std::size_t headerLength = 32 + 32 * fields.size() + 1;
    std::vector<unsigned char> bytes(headerLength + 1, 0);
    bytes[0] = hasMemo ? 0x83 : 0x03;
    todayBytes(&bytes[1]);
    putLe32(&bytes[4], 0);
    putLe16(&bytes[8], static_cast<std::uint16_t>(headerLength));
    putLe16(&bytes[10], static_cast<std::uint16_t>(recordLength));
    bytes[28] = productionIndex ? 1 : 0;
    bytes[29] = languageDriver;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char* d = &bytes[32 + 32 * i];
        // At most 10 bytes are copied into the 11-byte slot, so a zero always ends the name;
        // longer names are cut.
        std::memcpy(d, fields[i].name.data(), std::min<std::size_t>(fields[i].name.size(), 10));
        d[11] = static_cast<unsigned char>(fields[i].type);
        // The width has a single byte here, so the caller must keep it within 255.
        d[16] = static_cast<unsigned char>(fields[i].width);
        d[31] = fields[i].indexed ? 1 : 0;
    }
    bytes[headerLength - 1] = 0x0D;
    bytes[headerLength] = 0x1A;

    // Looked for before the table is created, so that a refusal leaves no new table behind.
    const std::filesystem::path memoPath = std::filesystem::path(file).replace_extension(".dbt");
    if (hasMemo && findFileNoCase(memoPath))
        throw TableError("Cannot create " + inQuotes(memoPath) + ": the file exists");
    // O_EXCL makes the call fail on an existing table instead of overwriting it.
    fileio::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        const int e = errno;
        throw TableError("Cannot create " + inQuotes(file) + ": " + std::strerror(e), isDenied(e));
    }
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    // A failed sync is turned into a failed write, so that one test below covers both.
    if (n == static_cast<ssize_t>(bytes.size()) && ::fdatasync(fd.get()) != 0)
        n = -1;
    // Kept now, because closing the file may change errno.
    const int e = errno;
    fd.close();
    if (n != static_cast<ssize_t>(bytes.size()))
        throw TableError("Cannot write " + inQuotes(file) + ": " + std::strerror(e));
    if (hasMemo)
        MemoFile::create(memoPath);
}

// Checks run from the fixed header to the descriptors to the record length; mending and the memo
// file come only after them, since they rely on the values checked. Every failure throws, so a
// constructed object has a usable header.
DbfFile::DbfFile(const std::filesystem::path& file, Opening opening) : path_(file), opening_(opening) {
    fd_ = fileio::Fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd_.valid()) {
        const int e = errno;
        if (e == ENOENT)
            throw TableError("Cannot find file " + std::filesystem::absolute(file).string());
        throw TableError("Cannot open " + quotedName() + ": " + std::strerror(e), isDenied(e));
    }
    const std::uint64_t size = fileSize();
    // Only builds the exception; the place that finds the damage throws it.
    const auto damaged = [&](const std::string& why) {
        return TableError("The table " + quotedName() + " is damaged: " + why);
    };
    unsigned char header[32];
    if (size < 32 || readAt(fd_.get(), header, 32, 0, path_) != 32)
        throw damaged("it is shorter than a table header");
    version_ = header[0];
    // The low three bits must be 3, which lets 0x03, 0x83 and 0x8B through and refuses 0x30.
    if ((version_ & 0x07) != 0x03)
        throw damaged("it is not a dBase III or IV table (version byte " + std::to_string(version_) + ")");
    std::memcpy(date_, header + 1, 3);
    headerLength_ = le16(header + 8);
    recordLength_ = le16(header + 10);
    productionIndex_ = header[28] == 1;
    // The least header is 65 bytes: the fixed part, one descriptor and the end mark. The upper
    // limit keeps the read below within the file.
    if (headerLength_ < 32 + 32 + 1 || static_cast<std::uint64_t>(headerLength_) > size)
        throw damaged("the header length " + std::to_string(headerLength_) + " does not fit the file");
    std::vector<unsigned char> descriptors(static_cast<std::size_t>(headerLength_ - 32));
    readAt(fd_.get(), descriptors.data(), descriptors.size(), 32, path_);
    std::size_t pos = 0;
    // Field data begins after the deletion flag. A C field of width 20 and an N field of width 8
    // get the offsets 1 and 21, and offset ends at 29, the record length expected.
    int offset = 1;
    bool hasMemoField = false;
    while (pos < descriptors.size() && descriptors[pos] != 0x0D) {
        // At least one byte must follow the descriptor, so that the loop test can look for the end
        // mark without leaving the buffer.
        if (pos + 32 >= descriptors.size())
            throw damaged("the field descriptors run past the header");
        const unsigned char* d = &descriptors[pos];
        FieldDef f;
        // A name may fill all 11 bytes with no zero after it, so the search for its end is
        // bounded.
        const std::size_t nameLength = strnlen(reinterpret_cast<const char*>(d), 11);
        f.name.assign(reinterpret_cast<const char*>(d), nameLength);
        f.type = static_cast<char>(d[11]);
        f.width = d[16];
        f.decimals = d[17];
        f.offset = offset;
        f.indexed = d[31] == 1;
        if (f.name.empty())
            throw damaged("field " + std::to_string(fields_.size() + 1) + " has no name");
        // Widths are settled here because other code cuts a field out of the record by offset and
        // width alone. An N field needs fewer decimals than its width: 8 with 2 passes, 8 with 8
        // does not.
        bool widthOk = false;
        switch (f.type) {
        case 'C':
            widthOk = f.width >= 1;
            break;
        case 'N':
            widthOk = f.width >= 1 && f.width <= 20 && f.decimals < f.width;
            break;
        case 'D':
            widthOk = f.width == 8;
            break;
        case 'M':
            widthOk = f.width == 10;
            hasMemoField = true;
            break;
        default:
            throw damaged("field " + f.shownName() + " has the type '" + shown(std::string(1, f.type)) +
                          "', which these tables do not use");
        }
        if (!widthOk)
            throw damaged("field " + f.shownName() + " has the width " + std::to_string(f.width));
        offset += f.width;
        fields_.push_back(std::move(f));
        pos += 32;
    }
    // An end mark in the very first place gives a table without fields, which is refused as well.
    if (pos >= descriptors.size() || fields_.empty())
        throw damaged("the header has no end mark or no fields");
    // Records are found by recordLength_ but fields by their offsets, so the two must agree. As
    // each field is at least one byte wide, this also keeps the record length at 2 or more, and
    // wholeRecords never divides by zero.
    if (offset != recordLength_)
        throw damaged("the record length " + std::to_string(recordLength_) + " does not match its fields (" +
                      std::to_string(offset) + ")");
    if (opening_ == Opening::Mend)
        mendCutTail();
    if (hasMemoField) {
        // Decided by the fields, not by the version byte, which only selects the memo format: 0x83
        // means dBase III, 0x8B dBase IV.
        const std::string stem = path_.stem().string();
        auto memoPath = findFileNoCase(path_.parent_path(), stem + ".dbt");
        if (!memoPath)
            throw TableError("Cannot find the memo file " + inQuotes(path_.parent_path() / (stem + ".dbt")) + " of " +
                             quotedName());
        const bool dbase4 = version_ == 0x8B || (version_ & 0x08);
        memo_ = std::make_unique<MemoFile>(*memoPath, dbase4 ? MemoFile::Flavour::DBase4 : MemoFile::Flavour::DBase3);
        if (opening_ == Opening::Mend)
            memo_->mendCutHeader();
    }
}

DbfFile::~DbfFile() {
    fileio::closeFile(fd_, written_);
}

std::string DbfFile::quotedName() const {
    return inQuotes(path_);
}

std::uint64_t DbfFile::fileSize() const {
    return fileio::fileSize(fd_.get(), path_);
}

// Asks the open descriptor, not the path. When fstat fails, the Stamp keeps its default values.
DbfFile::Stamp DbfFile::stamp() const {
    struct stat st {};
    Stamp s;
    if (fstat(fd_.get(), &st) == 0) {
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

// A partial record at the end is dropped: with a header of 97 bytes and records of 29, a file of
// 200 bytes holds 103 / 29 = 3. The file must be no shorter than its header, which the constructor
// checked, or the subtraction would wrap round.
std::uint32_t DbfFile::wholeRecords() const {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>((fileSize() - static_cast<std::uint64_t>(headerLength_)) / recordLength_, UINT32_MAX));
}

// Read from the file at each call, since other processes append. A count too high for the file
// falls back to the whole records there under Opening::AsIs and throws otherwise; records past the
// count are left out.
std::uint32_t DbfFile::readCount() const {
    unsigned char bytes[4];
    if (readAt(fd_.get(), bytes, 4, 4, path_) != 4)
        throw TableError("The table " + quotedName() + " is damaged: it is shorter than a table header");
    const std::uint32_t count = le32(bytes);
    const std::uint64_t need = static_cast<std::uint64_t>(headerLength_) + std::uint64_t(count) * recordLength_;
    if (need > fileSize() && opening_ == Opening::AsIs)
        return wholeRecords();
    if (need > fileSize())
        throw TableError("The table " + quotedName() + " is damaged: its header counts " + std::to_string(count) +
                         " records, more than the file holds");
    return count;
}

// A cut during an append (ours from before the writes were ordered, or another program's) can leave a
// header that counts records the file never got. The whole records there are the table; the count
// is set to them once no one else is appending, so that the next append does not leave a gap.
void DbfFile::mendCutTail() {
    const auto counted = [&] {
        unsigned char bytes[4];
        if (readAt(fd_.get(), bytes, 4, 4, path_) != 4)
            throw TableError("The table " + quotedName() + " is damaged: it is shorter than a table header");
        return le32(bytes);
    };
    const auto fits = [&](std::uint32_t count) {
        return static_cast<std::uint64_t>(headerLength_) + std::uint64_t(count) * recordLength_ <= fileSize();
    };
    // Records written past the count by an append the cut stopped before its header: readers that
    // look for the end-of-file byte would take them for part of the table.
    const auto uncountedTail = [&](std::uint32_t count) {
        // With a header of 97 bytes, records of 29 and a count of 5, the counted part ends at 242.
        // A file of 271 bytes or more whose byte 242 is not 0x1A holds an uncounted record.
        const std::uint64_t end = static_cast<std::uint64_t>(headerLength_) + std::uint64_t(count) * recordLength_;
        unsigned char byte = 0x1A;
        return fileSize() >= end + std::uint64_t(recordLength_) && readAt(fd_.get(), &byte, 1, end, path_) == 1 &&
               byte != 0x1A;
    };
    // Looked at without locks first, so that opening a sound table neither waits for an appending
    // program nor gets in its way.
    if (fits(counted()) && !uncountedTail(counted()))
        return;
    ByteLock append = lockAppend();
    ByteLock header = lockHeader();
    // Read again under the locks, because an append may have finished since the first look.
    const std::uint32_t count = counted();
    if (fits(count)) {
        if (uncountedTail(count)) {
            const unsigned char eof = 0x1A;
            // Marking the end is enough here: the count was right, and the uncounted bytes are
            // overwritten by the next append.
            writeAt(&eof, 1, headerLength_ + std::uint64_t(count) * recordLength_);
            flush();
        }
        return; // nothing of the table was lost, or another program's append has ended meanwhile
    }
    const std::uint32_t whole = wholeRecords();
    const unsigned char eof = 0x1A;
    // The end mark goes before the count. If the process stops between the two, the header still
    // counts too many records and the next mending open starts over.
    writeAt(&eof, 1, headerLength_ + std::uint64_t(whole) * recordLength_);
    unsigned char bytes[4];
    putLe32(bytes, whole);
    writeAt(bytes, 4, 4);
    flush();
    const std::string counts = std::to_string(count), holds = std::to_string(whole);
    addTableNotice({"The table " + quotedName() + " was cut short: its header counted " + counts +
                        " records and the file holds " + holds + ". It has been mended to those " + holds + ".",
                    "TableMended",
                    {quotedName(), counts, holds}});
}

void DbfFile::flush() {
    fileio::flush(fd_.get(), path_);
}

// Record numbers start at 1, so record 3 behind a header of 97 bytes with records of 29 lies at 97
// + 2 * 29 = 155. The buffer out must have room for count whole records.
void DbfFile::readRecords(std::uint32_t first, std::uint32_t count, char* out) const {
    const std::size_t size = std::size_t(count) * recordLength_;
    const std::uint64_t offset = headerLength_ + std::uint64_t(first - 1) * recordLength_;
    if (readAt(fd_.get(), out, size, offset, path_) != size)
        throw TableError("The table " + quotedName() + " is damaged: records are missing at its end");
}

// Every write to an open table passes through here, so that written_ is right when the destructor
// hands it to closeFile.
void DbfFile::writeAt(const void* data, std::size_t size, std::uint64_t offset) {
    written_ = true;
    fileio::writeAt(fd_.get(), data, size, offset, path_);
}

// Takes no record lock and does not flush; holding the lock is up to the caller.
void DbfFile::writeRecord(std::uint32_t recno, const char* bytes) {
    writeAt(bytes, static_cast<std::size_t>(recordLength_), headerLength_ + std::uint64_t(recno - 1) * recordLength_);
    touchDate();
}

void DbfFile::appendRecord(std::uint32_t recno, const char* bytes) {
    appendRecords(recno, bytes, 1);
}

// The caller must hold the append lock, and first must be the count plus one, or two appends could
// use the same place and a gap could arise.
void DbfFile::appendRecords(std::uint32_t first, const char* bytes, std::uint32_t count) {
    if (count == 0)
        return;
    const std::size_t length = std::size_t(recordLength_) * count;
    std::vector<char> records(bytes, bytes + length);
    // Record and end mark go out in one write. The first new record lands on the old end mark, so
    // a new one has to follow the last.
    records.push_back('\x1A');
    writeAt(records.data(), records.size(), headerLength_ + std::uint64_t(first - 1) * recordLength_);
    // Without this flush the system could store the new count before the records, and a power cut
    // would leave a header counting records the file never got.
    flush();
    // The last new record's number is also the new count: 3 records from 101 on give 103.
    const std::uint32_t recno = first + count - 1;
    // The count goes last: a process that dies before it leaves the table as it was.
    unsigned char header[7];
    todayBytes(header);
    putLe32(header + 3, recno);
    auto lock = lockHeader();
    // Date and count lie side by side from byte 1 on, so a single write of 7 bytes updates both.
    writeAt(header, sizeof header, 1);
    std::memcpy(date_, header, 3);
}

void DbfFile::touchDate() {
    std::uint8_t today[3];
    todayBytes(today);
    // The date seen at opening or last written is compared first, which spares most rewrites the
    // header lock and a second write.
    if (std::memcmp(today, date_, 3) == 0)
        return;
    auto lock = lockHeader();
    writeAt(today, 3, 1);
    std::memcpy(date_, today, 3);
}

// Sets the two bytes the constructor reads back: 28 for the table and the last byte of the field's
// descriptor, which for field 2 is 32 + 64 + 31 = 127. Flags already set are not written again.
void DbfFile::setIndexFlags(int field) {
    auto lock = lockHeader();
    const unsigned char one = 1;
    if (!productionIndex_)
        writeAt(&one, 1, 28);
    if (!fields_.at(static_cast<std::size_t>(field)).indexed)
        writeAt(&one, 1, 32 + 32 * static_cast<std::uint64_t>(field) + 31);
    productionIndex_ = true;
    fields_[static_cast<std::size_t>(field)].indexed = true;
}

// The lock belongs to the returned object, so the caller must keep that object for as long as the
// record has to stay locked.
ByteLock DbfFile::lockRecord(std::uint32_t recno) {
    return ByteLock(fd_.get(), lockoffset::record(recno), "Record " + std::to_string(recno) + " of " + quotedName(),
                    "RecordLocked", {std::to_string(recno), quotedName()});
}

// Where both are needed, this lock comes before the header lock, as in mendCutTail; taking them
// the other way round could leave two processes waiting for each other.
ByteLock DbfFile::lockAppend() {
    return ByteLock(fd_.get(), lockoffset::kAppend, "The table " + quotedName(), "TableLocked", {quotedName()});
}

// Separate from the append lock, so that a change of date or index flag need not claim the right
// to append.
ByteLock DbfFile::lockHeader() {
    return ByteLock(fd_.get(), lockoffset::kHeader, "The header of " + quotedName(), "TableLocked", {quotedName()});
}

} // namespace tables
