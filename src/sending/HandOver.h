#pragma once

#include "rules/StringCatalogue.h"
#include "sending/Dispatch.h"
#include "sending/SendLock.h"
#include "tables/MessageRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tables {
class Dataset;
}

namespace sending {

class DeliveryLog;
struct Delivery;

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

// The record's archive copy: the one an earlier run that ended before deleting it from the
// outbox left at `where`, else a new one. Returns its record number.
std::uint32_t archiveOnce(tables::Dataset& sent, const tables::MessageRecord& record,
                          std::optional<std::uint32_t> where);

// Where an earlier handing over of the message may have archived it: its archive record once
// it was done, else just past the archive's record count before it was handed over.
std::optional<std::uint32_t> earlierArchive(const std::optional<Delivery>& handed);

// How long the final state of a message that was not archived stays in the log.
constexpr std::int64_t kUnarchivedStateKeptSeconds = 30 * 24 * 3600;

// Compacts the log at the start of a run: a final state is kept while its archive record is
// there (for a message not archived, for kUnarchivedStateKeptSeconds), a handing over that did
// not end while its outbox record is.
void compactLog(DeliveryLog& log, tables::Dataset& outbox, tables::Dataset& sent, std::int64_t now);
// The same at the start of a run, where a log that cannot be compacted stays as it was, only
// longer: a disk that cannot take it fails the run when it writes.
void compactAtRunStart(DeliveryLog& log, tables::Dataset& outbox, tables::Dataset& sent, std::int64_t now);

// The delivery log beside the outbox's table, whatever the letters of the table's name.
std::filesystem::path deliveryLogOf(tables::Dataset& outbox);

// The outbox records of the operators a run hands over, in the outbox's order.
std::vector<int> routedRecords(tables::Dataset& outbox, const std::function<bool(const std::string& oper)>& routed);

} // namespace handover

} // namespace sending
