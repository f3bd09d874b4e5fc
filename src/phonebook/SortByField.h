#pragma once

#include "tables/TableError.h"

#include <optional>
#include <string>
#include <string_view>

namespace tables {
class Dataset;
struct DatasetOptions;
} // namespace tables

namespace phonebook {

// Re-sorts the records of the table's current view by one field's text, compared as unsigned
// windows-1251 bytes (a prefix first), keeping equal keys in their order. Records keep their
// places in the file; their contents move, every field included. Only the records whose
// contents change are written. The first row is current afterwards.
//
// The records a sort will change are first kept, as they were, in a journal beside the table
// ("phone.dbf.sort"), which goes once the last one is written: a sort cut short by a crash leaves
// the journal, and undoSortCutShort() then puts every kept record back.
void sortByField(tables::Dataset& table, std::string_view field);

// Puts back the records of a sort that was cut short, from the journal beside the table (given
// by its name, in the working folder), and removes the journal. Nothing to do without one; a
// journal that was not written to its end is removed alone, since the table was not touched then.
// Every record of the journal is checked against the table before the first is written: a journal
// that names a record the table lacks, has another field count or holds a value a field does not
// take is set aside whole under a name of its own, the table untouched, and returned as a notice
// (catalogue text "SortJournalBad": the journal, the name it was kept as); nothing otherwise.
// options: the table's, so that its index follows the records put back. Throws TableError for a
// table that cannot be opened or a record another user holds (the journal then stays).
std::optional<tables::TableError> undoSortCutShort(const std::string& tableName, const tables::DatasetOptions& options);

// Whether a sort of the table was cut short: its whole journal lies beside it.
bool sortCutShort(const std::string& tableName);

} // namespace phonebook
