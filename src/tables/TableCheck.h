#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tables {

// Checks the program's five tables in folder: each table, memo file and index exists, has its
// schema and sound contents (flags, numbers, dates, memo texts), and the index lists every record
// exactly once in key order. Returns one line per fault; empty when all is well.
std::vector<std::string> checkTables(const std::filesystem::path& folder);

// The same faults, and notes on what the check could not look at: tags of other programs that are not kept
// up to date here, whose keys it cannot compare with the table. A note is no fault.
struct TableCheckResult {
    std::vector<std::string> faults;
    std::vector<std::string> notes;
};
TableCheckResult checkTablesAndTags(const std::filesystem::path& folder);

} // namespace tables
