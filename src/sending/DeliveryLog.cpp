/*
 * Keeps a journal of deliveries as an append-only text file, mirrored in memory by byId_ (the
 * latest facts for an id) and order_ (ids in the order they were handed over). The constructor
 * replays the file line by line; afterwards each change is appended to the file first and then
 * applied to memory. An id has to pass through handing before archived, stateChanged or settled
 * may name it. Only handing flushes its own line; the others leave dirty_ set until flush, compact
 * or the destructor. Compacting rewrites the file with the entries still wanted.
 */
#include "sending/DeliveryLog.h"

#include "tables/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace sending {

namespace {

constexpr const char* kHeader = "quillpost delivery log 1";

// The whole text must be hex digits: "1f" gives 31, while "1fz", an empty text or a value beyond
// 64 bits gives nothing.
std::optional<std::uint64_t> hexNumber(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string hex16(std::uint64_t value) {
    // Sixteen digits and the closing null; 31 becomes "000000000000001f".
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Replay splits fields at blanks, so id, number and smsPath must contain none. The path and its
// print are written together or not at all.
std::string handingLine(const Delivery& d) {
    std::string line = "H " + d.id + " " + std::to_string(d.outboxRecno) + " " + hex16(d.fingerprint) + " " +
                       std::to_string(d.archiveMark) + " " + d.number;
    if (!d.smsPath.empty())
        line += " " + d.smsPath + " " + hex16(d.textPrint);
    return line + "\n";
}

std::string archivedLine(const std::string& id, std::uint32_t archiveRecno, MessageState state, std::int64_t time) {
    return "A " + id + " " + std::to_string(archiveRecno) + " " + messageStateName(state) + " " + std::to_string(time) +
           "\n";
}

} // namespace

std::filesystem::path deliveryLogBeside(const std::filesystem::path& table) {
    // Made absolute first, because a bare file name has an empty parent path.
    return std::filesystem::absolute(table).parent_path() / "delivery.log";
}

DeliveryLog::DeliveryLog(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    if (!in || !std::getline(in, line) || line != kHeader)
        return;
    // A line cut short by a crash fails to parse and is passed over.
    while (std::getline(in, line)) {
        // Unreadable lines count too, so compact sees them as lines it can drop.
        ++lines_;
        std::istringstream fields(line);
        std::string kind, id;
        fields >> kind >> id;
        if (kind == "H") {
            Delivery d;
            d.id = id;
            std::string print;
            // The first H line for an id wins; a repeated one is skipped.
            if (!(fields >> d.outboxRecno >> print >> d.archiveMark >> d.number) || byId_.count(id))
                continue;
            const auto fingerprint = hexNumber(print);
            if (!fingerprint)
                continue;
            d.fingerprint = *fingerprint;
            std::string path, textPrint;
            // The path is optional, but once present it must be absolute and followed by a valid
            // print, or the whole line is dropped.
            if (fields >> path) {
                const auto text = fields >> textPrint ? hexNumber(textPrint) : std::nullopt;
                if (!text || path.empty() || path[0] != '/')
                    continue;
                d.smsPath = path;
                d.textPrint = *text;
            }
            order_.push_back(id);
            byId_[id] = d;
            continue;
        }
        // A, S and G lines only add to a known delivery, so those whose H line was rejected are
        // ignored too.
        const auto it = byId_.find(id);
        if (it == byId_.end())
            continue;
        std::int64_t time = 0;
        if (kind == "G") {
            if (fields >> time) {
                it->second.settled = true;
                it->second.time = time;
            }
            continue;
        }
        std::uint32_t archiveRecno = 0;
        std::string state;
        // Only an A line has a record number before the state; an S line goes straight to state
        // and time.
        if ((kind == "A" && !(fields >> archiveRecno)) || !(fields >> state >> time))
            continue;
        const auto named = messageStateNamed(state);
        if (!named || (kind != "A" && kind != "S"))
            continue;
        if (kind == "A") {
            it->second.done = true;
            it->second.archiveRecno = archiveRecno;
        }
        it->second.state = named;
        it->second.time = time;
    }
}

DeliveryLog::~DeliveryLog() {
    tables::fileio::closeFile(fd_, dirty_);
}

// The search stops at the newest handing with this record and via, even if its print differs:
// after prints 1 and then 2 for record 5, asking for 1 gives null. The pointer leads into byId_
// and must not be kept across compact.
const Delivery* DeliveryLog::lastHanding(std::uint32_t recno, std::uint64_t print, Via via) const {
    // The latest try wins: an older one for the same record was given up with its record.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        const Delivery& d = byId_.at(*it);
        if (d.outboxRecno == recno && d.via() == via)
            return d.fingerprint == print ? &d : nullptr;
    }
    return nullptr;
}

void DeliveryLog::openForWriting() {
    if (fd_.valid())
        return;
    // Has to be asked before open, since O_CREAT makes the file.
    const bool fresh = !std::filesystem::exists(file_);
    fd_ = tables::fileio::Fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid())
        throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(errno));
    // An existing but empty file needs the header as well, or the next replay would refuse it. It
    // bypasses append, so lines_ leaves it out.
    if (fresh || std::filesystem::file_size(file_) == 0)
        writeAll(std::string(kHeader) + "\n");
    if (fresh) {
        // A new file's name lasts only once its folder is flushed: the first line that must
        // survive a power cut would otherwise lie in a file that is not there after it.
        const std::filesystem::path folder = file_.parent_path();
        const tables::fileio::Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool flushed = dir.valid() && ::fsync(dir.get()) == 0;
        // Saved at once, as building the message could change errno.
        const int error = errno;
        if (!flushed)
            throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(error));
    }
}

void DeliveryLog::append(const std::string& line) {
    openForWriting();
    writeAll(line);
    ++lines_;
}

void DeliveryLog::writeAll(const std::string& line) {
    std::size_t done = 0;
    // A write may take only part of the line, so the loop goes on from the first unwritten byte
    // and retries after a signal.
    while (done < line.size()) {
        const ssize_t n = ::write(fd_.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    dirty_ = true;
}

void DeliveryLog::flush() {
    if (!fd_.valid() || !dirty_)
        return;
    if (::fdatasync(fd_.get()) != 0)
        throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(errno));
    // Cleared only after success, so a failed flush is tried again by the next call.
    dirty_ = false;
}

// The line is flushed before memory changes. The id must be new: order_ would otherwise list it
// twice, and replay would ignore the second line.
void DeliveryLog::handing(const Delivery& d) {
    append(handingLine(d));
    flush();
    Delivery copy = d;
    // An H line carries no outcome, so the copy in memory starts without one, just as after a
    // replay.
    copy.done = false;
    copy.state.reset();
    copy.settled = false;
    order_.push_back(d.id);
    byId_[d.id] = copy;
}

void DeliveryLog::archived(const std::string& id, std::uint32_t archiveRecno, MessageState state, std::int64_t time) {
    append(archivedLine(id, archiveRecno, state, time));
    Delivery& d = byId_.at(id);
    d.done = true;
    d.archiveRecno = archiveRecno;
    d.state = state;
    d.time = time;
}

void DeliveryLog::stateChanged(const std::string& id, MessageState state, std::int64_t time) {
    append("S " + id + " " + messageStateName(state) + " " + std::to_string(time) + "\n");
    Delivery& d = byId_.at(id);
    d.state = state;
    d.time = time;
}

void DeliveryLog::settled(const std::string& id, std::int64_t time) {
    append("G " + id + " " + std::to_string(time) + "\n");
    Delivery& d = byId_.at(id);
    d.settled = true;
    d.time = time;
}

// Deliveries archived but neither final nor settled stay without asking needed. State changes fold
// into the A line: H, A, S, S shrinks from four lines to two.
bool DeliveryLog::compact(const std::function<bool(const Delivery&)>& needed) {
    std::string text = std::string(kHeader) + "\n";
    std::vector<std::string> kept;
    std::size_t lines = 0;
    for (const std::string& id : order_) {
        const Delivery& d = byId_.at(id);
        const bool onItsWay = d.done && d.state && !isFinal(*d.state) && !d.settled;
        if (!onItsWay && !needed(d))
            continue;
        kept.push_back(id);
        text += handingLine(d);
        if (d.done)
            text += archivedLine(d.id, d.archiveRecno, *d.state, d.time);
        if (d.settled)
            text += "G " + d.id + " " + std::to_string(d.time) + "\n";
        lines += 1 + d.done + d.settled;
    }
    const std::size_t dropped = lines_ - std::min(lines, lines_);
    // Rewrites only when at least a quarter of the lines would go: of 100 lines, dropping 24
    // returns false, dropping 25 rewrites.
    if (dropped == 0 || dropped * 4 < lines_)
        return false;
    // An open descriptor would keep appending to the replaced file; once closed, the next append
    // opens the new one by name.
    if (fd_.valid()) {
        flush();
        fd_.close();
    }
    tables::fileio::removeStaleTemporaries(file_);
    tables::fileio::TempFile aside(file_);
    aside.write(text.data(), text.size());
    aside.commit();
    // Memory follows only after the commit, so a failed rewrite leaves the maps and lines_ as they
    // were.
    std::map<std::string, Delivery> byId;
    for (const std::string& id : kept)
        byId[id] = byId_.at(id);
    byId_ = std::move(byId);
    order_ = std::move(kept);
    lines_ = lines;
    return true;
}

std::vector<Delivery> DeliveryLog::deliveries() const {
    std::vector<Delivery> out;
    for (const std::string& id : order_)
        out.push_back(byId_.at(id));
    return out;
}

std::vector<Delivery> DeliveryLog::unfinished(Via via) const {
    std::vector<Delivery> out;
    for (const std::string& id : order_) {
        const Delivery& d = byId_.at(id);
        // The same test by which compact keeps a delivery unasked, narrowed to one via.
        if (d.done && d.state && !isFinal(*d.state) && !d.settled && d.via() == via)
            out.push_back(d);
    }
    return out;
}

} // namespace sending
