#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tables {

// The file in folder whose name equals name without regard to ASCII letter case; an exact match wins.
std::optional<std::filesystem::path> findFileNoCase(const std::filesystem::path& folder, std::string_view name);

// Same, for a path whose last part is matched without regard to case ("data/PHONE.dbf").
std::optional<std::filesystem::path> findFileNoCase(const std::filesystem::path& file);

bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace tables
