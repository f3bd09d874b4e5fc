#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tables {

// Checks the program's five tables in folder: each table, memo file and index exists, has its
// schema and sound contents (flags, numbers, dates, memo texts), and the index lists every record
// exactly once in key order. Returns one line per fault; empty when all is well.
std::vector<std::string> checkTables(const std::filesystem::path& folder);

} // namespace tables
