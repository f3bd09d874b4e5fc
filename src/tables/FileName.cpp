/*
 * Finds files whose names may differ in letter case on a case-sensitive file system. The exact
 * name is tried first, which avoids listing the folder; otherwise the entries are scanned for a
 * regular file.
 */
#include "tables/FileName.h"

#include <system_error>

namespace tables {

namespace {
// Bytes outside A-Z stay as they are, whatever the locale, so non-ASCII letters must match
// exactly.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::optional<std::filesystem::path> findFileNoCase(const std::filesystem::path& folder, std::string_view name) {
    namespace fs = std::filesystem;
    // Used only for listing; results are built on folder, so an empty one yields a bare name
    // without "./".
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    std::error_code ec;
    const fs::path exact = folder / fs::path(std::string(name));
    if (fs::is_regular_file(exact, ec))
        return exact;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string entry = it->path().filename().string();
        // The first match wins, and directory order is unspecified when several names differ only
        // in case.
        if (equalsNoCase(entry, name) && it->is_regular_file(ec))
            return folder / entry;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findFileNoCase(const std::filesystem::path& file) {
    return findFileNoCase(file.parent_path(), file.filename().string());
}

} // namespace tables
