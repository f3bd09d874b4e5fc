#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace sending {

// How far each outbox record whose mails went only in part got: the mails (parts times
// copies) the server accepted, with a fingerprint of those mails, so that the next run goes
// on with the next mail and a record whose text or address changed since starts over.
//
// A text file beside the outbox, "mesoff.jnl", one line per record: record number, the
// fingerprint in hex and the count. It is replaced whole (written aside, flushed to disk,
// renamed over), so a crash leaves either the old or the new state; it is removed when
// no record is left in it.
class SendJournal {
public:
    explicit SendJournal(std::filesystem::path file);

    // Mails of the record already accepted; 0 when the journal does not know the record or
    // its fingerprint differs.
    int accepted(std::uint32_t recno, std::uint64_t fingerprint) const;
    void record(std::uint32_t recno, std::uint64_t fingerprint, int accepted);
    void forget(std::uint32_t recno);
    bool knows(std::uint32_t recno) const { return entries_.count(recno) != 0; }
    // Drops the records that are no longer in the outbox (deleted by hand, for instance).
    void keepOnly(const std::function<bool(std::uint32_t)>& live);

    const std::filesystem::path& file() const { return file_; }

private:
    struct Entry {
        std::uint64_t fingerprint = 0;
        int accepted = 0;
    };
    void save();

    std::filesystem::path file_;
    std::map<std::uint32_t, Entry> entries_;
};

// FNV-1a, 64 bits: the fingerprint of the mails of a record.
std::uint64_t fingerprint(std::uint64_t hash, const std::string& bytes);
constexpr std::uint64_t kFingerprintStart = 0xcbf29ce484222325ull;

} // namespace sending
