#pragma once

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
// options: the table's, so that its index follows the records put back. Throws TableError.
void undoSortCutShort(const std::string& tableName, const tables::DatasetOptions& options);

} // namespace phonebook
