#include "sending/DeliveryLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace sending {

namespace {

constexpr const char* kHeader = "quillpost delivery log 1";

} // namespace

std::filesystem::path deliveryLogBeside(const std::filesystem::path& table) {
    return std::filesystem::absolute(table).parent_path() / "delivery.log";
}

DeliveryLog::DeliveryLog(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    if (!in || !std::getline(in, line) || line != kHeader)
        return;
    // A line cut short by a crash fails to parse and is passed over.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, id;
        fields >> kind >> id;
        if (kind == "H") {
            Delivery d;
            d.id = id;
            std::string print;
            if (!(fields >> d.outboxRecno >> print >> d.archiveMark >> d.number) || byId_.count(id))
                continue;
            try {
                d.fingerprint = std::stoull(print, nullptr, 16);
            } catch (const std::exception&) {
                continue;
            }
            order_.push_back(id);
            byId_[id] = d;
            continue;
        }
        const auto it = byId_.find(id);
        std::uint32_t archiveRecno = 0;
        std::string state;
        std::int64_t time = 0;
        if (it == byId_.end() || (kind == "A" && !(fields >> archiveRecno)) || !(fields >> state >> time))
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

const Delivery* DeliveryLog::inFlight(std::uint32_t recno, std::uint64_t print) const {
    // The latest try wins: an older one for the same record was given up with its record.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        const Delivery& d = byId_.at(*it);
        if (d.outboxRecno == recno && !d.done)
            return d.fingerprint == print ? &d : nullptr;
    }
    return nullptr;
}

void DeliveryLog::openForWriting() {
    if (fd_.valid())
        return;
    const bool fresh = !std::filesystem::exists(file_);
    fd_ = tables::fileio::Fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid())
        throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(errno));
    if (fresh || std::filesystem::file_size(file_) == 0)
        append(std::string(kHeader) + "\n");
}

void DeliveryLog::append(const std::string& line) {
    openForWriting();
    std::size_t done = 0;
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
    dirty_ = false;
}

void DeliveryLog::handing(const Delivery& d) {
    char print[17];
    std::snprintf(print, sizeof print, "%016llx", static_cast<unsigned long long>(d.fingerprint));
    append("H " + d.id + " " + std::to_string(d.outboxRecno) + " " + print + " " + std::to_string(d.archiveMark) + " " +
           d.number + "\n");
    flush();
    Delivery copy = d;
    copy.done = false;
    copy.state.reset();
    order_.push_back(d.id);
    byId_[d.id] = copy;
}

void DeliveryLog::archived(const std::string& id, std::uint32_t archiveRecno, MessageState state, std::int64_t time) {
    append("A " + id + " " + std::to_string(archiveRecno) + " " + messageStateName(state) + " " + std::to_string(time) +
           "\n");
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

std::vector<Delivery> DeliveryLog::deliveries() const {
    std::vector<Delivery> out;
    for (const std::string& id : order_)
        out.push_back(byId_.at(id));
    return out;
}

std::vector<Delivery> DeliveryLog::unfinished() const {
    std::vector<Delivery> out;
    for (const std::string& id : order_) {
        const Delivery& d = byId_.at(id);
        if (d.done && d.state && !isFinal(*d.state))
            out.push_back(d);
    }
    return out;
}

} // namespace sending
