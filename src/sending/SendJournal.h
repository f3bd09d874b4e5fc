#pragma once

#include "tables/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sending {

// How far each outbox record got: the mails (parts times copies) the server accepted, with a
// fingerprint of those mails, so that the next run goes on with the next mail and a record whose
// text or address changed since (or whose number another program gave to a new record) starts
// over.
//
// A text file beside the outbox, "mesoff.jnl", that only grows while a run sends: one line and
// one flush per accepted mail ("A recno fingerprint count", with the archive's record count when
// the record's last mail was taken), and "D recno" once the record's outbox deletion and archive
// record are themselves on disk. A cut at any moment leaves every accepted mail known. When no
// record is left in it the file is cut back to its first line in place; a file grown large is
// written anew aside and renamed over, at the start of a run.
class SendJournal {
public:
    explicit SendJournal(std::filesystem::path file);
    SendJournal(const SendJournal&) = delete;
    SendJournal& operator=(const SendJournal&) = delete;

    // Opens the file for writing and shows that a line reaches the disk; before the first mail of
    // a run. Throws std::runtime_error naming the file.
    void open();

    // Mails of the record already accepted; 0 when the journal does not know the record. An entry
    // whose fingerprint differs belongs to another message under the same number and is dropped.
    int accepted(std::uint32_t recno, std::uint64_t fingerprint);
    // The archive's record count written with the record's last mail; nullopt when not known.
    std::optional<std::uint32_t> archiveMark(std::uint32_t recno) const;
    // Appends the count of accepted mails and flushes it (throws std::runtime_error when the disk
    // refuses). archiveCount goes with a record's last mail.
    void record(std::uint32_t recno, std::uint64_t fingerprint, int accepted,
                std::optional<std::uint32_t> archiveCount = std::nullopt);
    // The records' outbox deletions and archive records are on disk: their entries go. Not
    // flushed: an entry whose record left the outbox is dropped by keepOnly() anyway.
    void forget(const std::vector<std::uint32_t>& recnos);
    bool knows(std::uint32_t recno) const { return entries_.count(recno) != 0; }
    // Drops the records that are no longer in the outbox (deleted by hand, for instance).
    void keepOnly(const std::function<bool(std::uint32_t)>& live);
    // The records the journal knows, in record order.
    std::vector<std::uint32_t> records() const;

    const std::filesystem::path& file() const { return file_; }

private:
    struct Entry {
        std::uint64_t fingerprint = 0;
        int accepted = 0;
        std::optional<std::uint32_t> archiveCount;
    };
    void append(const std::string& lines, bool flush);
    void rewrite();
    [[noreturn]] void fail(int error) const;

    std::filesystem::path file_;
    std::map<std::uint32_t, Entry> entries_;
    tables::fileio::Fd fd_;
    bool current_ = false;         // the file is in this version's form
    std::uint64_t sizeOnOpen_ = 0; // of the file as read
    bool torn_ = false;            // it ends in a line a cut left unfinished
};

// FNV-1a, 64 bits: the fingerprint of the mails of a record.
std::uint64_t fingerprint(std::uint64_t hash, const std::string& bytes);
constexpr std::uint64_t kFingerprintStart = 0xcbf29ce484222325ull;

} // namespace sending
