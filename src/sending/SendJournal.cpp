/*
 * Remembers in a small text file how many mails of each outbox record were accepted, so that a
 * broken-off run can go on from there. The constructor replays the file into a map; open then
 * makes it ready for appending and has to come before record. From there each change goes to the
 * map and, as one line, to the end of the file: "A" sets a record's entry and "D" removes it. A
 * fingerprint ties each entry to the content it was made for, because a record number may come to
 * hold another message.
 */
#include "sending/SendJournal.h"

#include "tables/FileIo.h"
#include "tables/TableError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sending {

namespace {

// Lines under the old heading have no kind letter in front; they are still read, and open then
// writes the file in the new form.
constexpr const char* kHeaderOld = "quillpost send journal 1";
constexpr const char* kHeader = "quillpost send journal 2";
// A journal that grew past this while records stayed in it is written anew when a run starts.
constexpr std::uint64_t kRewriteFrom = 64 * 1024;

// Record 12 with print 0xab, 3 accepted and mark 40 gives "A 12 00000000000000ab 3 40". Without a
// mark the last field is missing, which reads back as none. The longest line takes 54 bytes with
// its end, so the buffer is ample.
std::string entryLine(std::uint32_t recno, std::uint64_t print, int count, std::optional<std::uint32_t> archive) {
    char line[96];
    if (archive)
        std::snprintf(line, sizeof line, "A %u %016llx %d %u\n", recno, static_cast<unsigned long long>(print), count,
                      *archive);
    else
        std::snprintf(line, sizeof line, "A %u %016llx %d\n", recno, static_cast<unsigned long long>(print), count);
    return line;
}

} // namespace

// FNV-1a hashing that starts from the hash passed in, so several texts can be chained. The bytes
// are taken as unsigned; a signed char of 0x80 or above would spread its sign over the upper bits.
std::uint64_t fingerprint(std::uint64_t hash, const std::string& bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // The length ends each text, so that ("ab", "c") and ("a", "bc") differ.
    for (std::size_t n = bytes.size(), i = 0; i < 8; ++i, n >>= 8) {
        // The length goes in as eight bytes, lowest first: for "ab" a 2 and then seven zeros.
        hash ^= n & 0xff;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

SendJournal::SendJournal(std::filesystem::path file) : file_(std::move(file)) {
    std::string error;
    // A symbolic link in the file's place is not followed. A file that cannot be opened counts as
    // no journal, and the map stays empty.
    const tables::fileio::Fd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return; // none yet
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    sizeOnOpen_ = text.size();
    // A line a cut left without its end (or as zeros) is not taken; the file is written anew before
    // anything is appended to it.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // The size was taken before the cut, so any difference means an unfinished last line.
    // Appending straight after such a remnant would join two entries into one.
    torn_ = text.size() != sizeOnOpen_;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line))
        return;
    const bool old = line == kHeaderOld;
    current_ = line == kHeader;
    // With current_ left false and the map empty, open will replace this file with a new journal.
    if (!old && !current_)
        return; // not ours: every record starts from its first mail
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        // In the old form the kind stays empty and the record number is the first field read.
        if (current_ && !(fields >> kind))
            continue;
        std::uint32_t recno = 0;
        if (kind == "D") {
            if (fields >> recno)
                entries_.erase(recno);
            continue;
        }
        // Passes over the "R" lines that open writes, and any other kind.
        if (current_ && kind != "A")
            continue;
        std::string hex;
        int count = 0;
        if (!(fields >> recno >> hex >> count) || count < 0)
            continue;
        Entry entry;
        entry.accepted = count;
        std::uint32_t archive = 0;
        if (current_ && fields >> archive)
            entry.archiveCount = archive;
        try {
            // Throws for text that is not hex or does not fit 64 bits; the line is then dropped
            // and the rest still read.
            entry.fingerprint = std::stoull(hex, nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        // A later line replaces an earlier one: counts 1 and then 2 for record 5 leave 2, and a "D
        // 5" after them leaves nothing.
        entries_[recno] = entry;
    }
}

void SendJournal::fail(int error) const {
    throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(error));
}

// The whole journal in this version's form, aside under a name of its own and renamed over.
void SendJournal::rewrite() {
    // Must run before the file is opened for appending: a descriptor opened earlier would go on
    // writing to the file that was replaced.
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [recno, entry] : entries_)
        text += entryLine(recno, entry.fingerprint, entry.accepted, entry.archiveCount);
    try {
        tables::fileio::removeStaleTemporaries(file_);
        tables::fileio::TempFile temporary(file_);
        temporary.write(text.data(), text.size());
        temporary.commit();
    } catch (const tables::TableError& e) {
        throw std::runtime_error(e.what());
    }
    current_ = true;
}

void SendJournal::open() {
    if (fd_.valid())
        return;
    struct stat st {};
    // A missing file is made here too, since the open below does not create one. A second call
    // does nothing.
    if (!current_ || torn_ || sizeOnOpen_ > kRewriteFrom || ::lstat(file_.c_str(), &st) != 0)
        rewrite();
    fd_ = tables::fileio::Fd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid())
        fail(errno);
    // A run that could not write what the server took would send it again next time.
    append("R\n", true);
}

// Repeats after a short write until all bytes are out, and throws if open was not called. With
// flush set it returns only once the data is on the disk.
void SendJournal::append(const std::string& lines, bool flush) {
    if (!fd_.valid())
        fail(EBADF);
    for (std::size_t done = 0; done < lines.size();) {
        const ssize_t n = ::write(fd_.get(), lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    while (flush && ::fdatasync(fd_.get()) != 0)
        if (errno != EINTR)
            fail(errno);
}

int SendJournal::accepted(std::uint32_t recno, std::uint64_t print) {
    const auto it = entries_.find(recno);
    if (it == entries_.end())
        return 0;
    if (it->second.fingerprint == print)
        return it->second.accepted;
    // Another message now stands under this number, so the old count must not make it skip mails.
    forget({recno});
    return 0;
}

// Does not compare the fingerprint; an entry left from another message is dropped only by
// accepted, so that is to be called first.
std::optional<std::uint32_t> SendJournal::archiveMark(std::uint32_t recno) const {
    const auto it = entries_.find(recno);
    return it == entries_.end() ? std::nullopt : it->second.archiveCount;
}

void SendJournal::record(std::uint32_t recno, std::uint64_t print, int count,
                         std::optional<std::uint32_t> archiveCount) {
    // The entry replaces the earlier one as a whole, mark included. When this returns, the count
    // has been flushed to disk.
    entries_[recno] = Entry{print, count, archiveCount};
    append(entryLine(recno, print, count, archiveCount), true);
}

void SendJournal::forget(const std::vector<std::uint32_t>& recnos) {
    std::string lines;
    // Numbers without an entry write nothing: forgetting 5 and 9 when only 5 is known adds just "D
    // 5". Before open only the map changes.
    for (std::uint32_t recno : recnos)
        if (entries_.erase(recno))
            lines += "D " + std::to_string(recno) + "\n";
    if (lines.empty() || !fd_.valid())
        return;
    // With nothing left to remember the file goes back to its first line, in place.
    if (entries_.empty() && ::ftruncate(fd_.get(), static_cast<off_t>(std::strlen(kHeader) + 1)) == 0)
        return;
    // Also reached when shortening the file failed, so the removals are still noted. There is no
    // flush here, unlike in record.
    append(lines, false);
}

void SendJournal::keepOnly(const std::function<bool(std::uint32_t)>& live) {
    // Collected first, because forget erases from the map this loop walks over.
    std::vector<std::uint32_t> gone;
    for (const auto& [recno, entry] : entries_)
        if (!live(recno))
            gone.push_back(recno);
    forget(gone);
}

std::vector<std::uint32_t> SendJournal::records() const {
    std::vector<std::uint32_t> out;
    for (const auto& [recno, entry] : entries_)
        out.push_back(recno);
    return out;
}

} // namespace sending
