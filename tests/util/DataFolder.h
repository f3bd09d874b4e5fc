#pragma once

#include "tables/Schemas.h"
#include "util/TempDir.h"

#include <filesystem>
#include <system_error>

namespace testutil {

// A fresh data folder with the five empty tables, removed with its contents at the end. A process
// working in it is moved out first, so that it is not left in a folder that is gone.
class DataFolder : public TempDir {
public:
    DataFolder() { tables::createAllTables(path()); }
    explicit DataFolder(const std::filesystem::path& under) : TempDir(under) { tables::createAllTables(path()); }
    ~DataFolder() {
        std::error_code ec;
        if (std::filesystem::equivalent(std::filesystem::current_path(ec), path(), ec))
            std::filesystem::current_path(path().parent_path(), ec);
    }
};

} // namespace testutil
