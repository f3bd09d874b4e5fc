/*
 * Helpers for the settings tests: re-encoding literals, reading a path's mode bits and locating
 * fixture files under QP_SETTINGS_DATA.
 */
#pragma once

#include "text/Codepage.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace settingstest {

// windows-1251 bytes of a UTF-8 literal.
inline std::string cp(std::string_view utf8) {
    return codepage::utf8ToCp1251(utf8);
}

inline unsigned permissions(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits, so the result compares directly with 0600u.
    return st.st_mode & 07777;
}

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(QP_SETTINGS_DATA) / name;
}

} // namespace settingstest
