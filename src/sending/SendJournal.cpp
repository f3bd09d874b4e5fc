#include "sending/SendJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace sending {

namespace {

constexpr const char* kHeader = "quillpost send journal 1";

} // namespace

std::uint64_t fingerprint(std::uint64_t hash, const std::string& bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // The length ends each text, so that ("ab", "c") and ("a", "bc") differ.
    for (std::size_t n = bytes.size(), i = 0; i < 8; ++i, n >>= 8) {
        hash ^= n & 0xff;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

SendJournal::SendJournal(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    if (!in || !std::getline(in, line) || line != kHeader)
        return; // none yet, or not ours: every record starts from its first mail
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::uint32_t recno = 0;
        std::string hex;
        int count = 0;
        if (!(fields >> recno >> hex >> count) || count < 0)
            continue;
        try {
            entries_[recno] = Entry{std::stoull(hex, nullptr, 16), count};
        } catch (const std::exception&) {
        }
    }
}

int SendJournal::accepted(std::uint32_t recno, std::uint64_t print) const {
    const auto it = entries_.find(recno);
    return it != entries_.end() && it->second.fingerprint == print ? it->second.accepted : 0;
}

// Each save waits for the disk; what the journal already says is not written again.
void SendJournal::record(std::uint32_t recno, std::uint64_t print, int count) {
    const auto it = entries_.find(recno);
    if (it != entries_.end() && it->second.fingerprint == print && it->second.accepted == count)
        return;
    entries_[recno] = Entry{print, count};
    save();
}

void SendJournal::forget(std::uint32_t recno) {
    if (entries_.erase(recno))
        save();
}

void SendJournal::keepOnly(const std::function<bool(std::uint32_t)>& live) {
    if (std::erase_if(entries_, [&](const auto& e) { return !live(e.first); }) > 0)
        save();
}

void SendJournal::save() {
    std::error_code ec;
    if (entries_.empty()) {
        std::filesystem::remove(file_, ec);
        return;
    }
    std::string text = std::string(kHeader) + "\n";
    char line[64];
    for (const auto& [recno, entry] : entries_) {
        std::snprintf(line, sizeof line, "%u %016llx %d\n", recno, static_cast<unsigned long long>(entry.fingerprint),
                      entry.accepted);
        text += line;
    }
    const std::filesystem::path aside = file_.string() + ".new";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("Cannot write \"" + aside.filename().string() + "\": " + std::strerror(errno));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok || ::rename(aside.c_str(), file_.c_str()) != 0) {
        std::filesystem::remove(aside, ec);
        throw std::runtime_error("Cannot write \"" + file_.filename().string() + "\": " + std::strerror(ok ? errno : error));
    }
}

} // namespace sending
