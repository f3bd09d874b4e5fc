#pragma once

#include <string_view>

namespace tables {
class Dataset;
}

namespace phonebook {

// Re-sorts the records of the table's current view by one field's text, compared as unsigned
// windows-1251 bytes (a prefix first), keeping equal keys in their order. Records keep their
// places in the file; their contents move, every field included. Only the records whose
// contents change are written. The first row is current afterwards.
void sortByField(tables::Dataset& table, std::string_view field);

} // namespace phonebook
