/*
 * Keeps a repeated run from archiving a message twice and guards the folder against a second
 * sender. Log entries point at records by number and fingerprint; since a number may meanwhile
 * belong to another message, the record's content is compared before it is believed.
 * earlierArchive turns a log entry into a candidate position, and archiveOnce tests it or appends.
 * Several of these functions move the cursors of the tables they get, so a caller cannot count on
 * its position afterwards.
 */
#include "sending/HandOver.h"

#include "sending/DeliveryLog.h"
#include "sending/SendJournal.h"
#include "tables/Dataset.h"
#include "tables/FileName.h"

#include <charconv>

namespace sending::handover {

// An empty result means that the lock is held and the run may go on. Otherwise the report counts
// all visible outbox records as waiting.
std::optional<DispatchReport> lockFolder(SendLock& lock, tables::Dataset& outbox, const StringCatalogue& texts) {
    const auto table = tables::findFileNoCase(outbox.tableName()).value_or(outbox.tableName());
    DispatchReport report;
    switch (lock.tryTake(table)) {
    case SendLock::Result::Taken:
        return std::nullopt;
    case SendLock::Result::Busy:
        report.outcome = DispatchReport::Outcome::Busy;
        report.error = texts.text("SendBusy");
        break;
    case SendLock::Result::Failed:
        report.outcome = DispatchReport::Outcome::Failed;
        report.error = lock.error();
        break;
    }
    report.waiting = outbox.visibleCount();
    return report;
}

bool hasNumber(const std::string& nomb) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(nomb.data(), nomb.data() + nomb.size(), value);
    // The whole field must be consumed: "12a", "+12" and an empty field fail, as does a number too
    // large for long long; "0" and "-5" fail the last test.
    return ec == std::errc() && end == nomb.data() + nomb.size() && value > 0;
}

std::uint64_t fingerprintOf(const tables::MessageRecord& r) {
    std::uint64_t print = kFingerprintStart;
    const std::string date =
        r.date ? std::to_string(r.date->y) + "-" + std::to_string(r.date->m) + "-" + std::to_string(r.date->d)
               : std::string();
    // Prints are compared with those logged by earlier runs, so changing the field order or the
    // date's form (2024-3-5, without padding) would make old entries match nothing.
    for (const std::string* field : {&date, &r.time, &r.name, &r.nomb, &r.oper, &r.message, &r.from})
        print = fingerprint(print, *field);
    return print;
}

std::uint32_t archiveOnce(tables::Dataset& sent, const tables::MessageRecord& record,
                          std::optional<std::uint32_t> where) {
    if (where && *where > 0) {
        const int next = static_cast<int>(*where);
        if (sent.recordCount() >= next) {
            sent.setRecordNumber(next);
            // Both the position reached and the full content must agree; otherwise the record is
            // not the earlier copy and a new one is added.
            if (sent.recordNumber() == next && tables::readMessage(sent) == record)
                return static_cast<std::uint32_t>(next);
        }
    }
    sent.insert();
    try {
        tables::writeMessage(sent, record);
        sent.post();
    } catch (...) {
        // Drops the half-made insertion before the error goes on, so the table is not left in the
        // middle of an edit.
        sent.cancel();
        throw;
    }
    return static_cast<std::uint32_t>(sent.recordNumber());
}

std::optional<std::uint32_t> earlierArchive(const std::optional<Delivery>& handed) {
    if (!handed)
        return std::nullopt;
    // With 40 archive records before an unfinished handing over, its copy would be record 41. A
    // finished one without an archive record gives 0, which archiveOnce treats as no candidate.
    return handed->done ? handed->archiveRecno : handed->archiveMark + 1;
}

namespace {

// The table holds, at recno, a live record with this fingerprint.
bool holds(tables::Dataset& table, std::uint32_t recno, std::uint64_t print) {
    const int n = static_cast<int>(recno);
    if (n < 1 || n > table.recordCount())
        return false;
    table.setRecordNumber(n);
    return table.recordNumber() == n && fingerprintOf(tables::readMessage(table)) == print;
}

} // namespace

void compactLog(DeliveryLog& log, tables::Dataset& outbox, tables::Dataset& sent, std::int64_t now) {
    // True keeps an entry. Unfinished ones are looked up in the outbox, finished ones in the
    // archive, and those never archived go by age alone.
    log.compact([&](const Delivery& d) {
        if (!d.done)
            return holds(outbox, d.outboxRecno, d.fingerprint);
        if (d.archiveRecno == 0)
            return now - d.time < kUnarchivedStateKeptSeconds;
        return holds(sent, d.archiveRecno, d.fingerprint);
    });
}

void compactAtRunStart(DeliveryLog& log, tables::Dataset& outbox, tables::Dataset& sent, std::int64_t now) {
    try {
        compactLog(log, outbox, sent, now);
    } catch (const std::exception&) {
        // Kept as it was.
    }
}

std::filesystem::path deliveryLogOf(tables::Dataset& outbox) {
    return deliveryLogBeside(tables::findFileNoCase(outbox.tableName()).value_or(outbox.tableName()));
}

std::vector<int> routedRecords(tables::Dataset& outbox, const std::function<bool(const std::string& oper)>& routed) {
    std::vector<int> ours;
    // Record numbers are gathered in a pass of their own, so later work can move the cursor
    // without upsetting the walk.
    for (outbox.first(); !outbox.eof(); outbox.next())
        if (routed(tables::readMessage(outbox).oper))
            ours.push_back(outbox.recordNumber());
    return ours;
}

} // namespace sending::handover
