#pragma once

#include "rules/StringCatalogue.h"
#include "sending/Dispatch.h"
#include "sending/SendLock.h"
#include "tables/MessageRecord.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tables {
class Dataset;
}

namespace sending {

class DeliveryLog;

// What the runs that hand whole messages to a device (the phone, the modem) share: the send
// lock of the folder, the record's fingerprint, archiving once and the upkeep of the delivery log.
namespace handover {

// Takes the folder's send lock for the outbox's table; a report that ends the run when it
// cannot be taken (another run sends, or the lock failed).
std::optional<DispatchReport> lockFolder(SendLock& lock, tables::Dataset& outbox, const StringCatalogue& texts);

// NOMB holds a subscriber number: decimal digits of a number above 0.
bool hasNumber(const std::string& nomb);

// Of every field of the record, so that a record changed or queued anew is not taken for it.
std::uint64_t fingerprintOf(const tables::MessageRecord& record);

// The record's archive copy: the one a run that ended between archiving and deleting left just
// past archiveMark (the archive's record count before the message was handed over), else a new
// one. Returns its record number.
std::uint32_t archiveOnce(tables::Dataset& sent, const tables::MessageRecord& record,
                          std::optional<std::uint32_t> archiveMark);

// How long the final state of a message that was not archived stays in the log.
constexpr std::int64_t kUnarchivedStateKeptSeconds = 30 * 24 * 3600;

// Compacts the log at the start of a run: a final state is kept while its archive record is
// there (for a message not archived, for kUnarchivedStateKeptSeconds), a handing over that did
// not end while its outbox record is.
void compactLog(DeliveryLog& log, tables::Dataset& outbox, tables::Dataset& sent, std::int64_t now);

} // namespace handover

} // namespace sending
