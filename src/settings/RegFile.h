#pragma once

#include "settings/UserRegistry.h"

#include <string>
#include <string_view>
#include <vector>

// The text of a registry export file: reading the three forms a user may have
// (our UTF-8, regedit's UTF-16LE with a byte-order mark, and the older "REGEDIT4"
// in the ANSI code page) and writing ours.
namespace settings::regfile {

struct ParseResult {
    std::vector<UserRegistry::Key> keys;
    std::string error; // empty when the file was read in full
};

ParseResult parse(std::string_view fileBytes);

// UTF-8 without a byte-order mark, CR LF line ends, long hex data wrapped as regedit wraps it.
std::string format(const std::vector<UserRegistry::Key>& keys);

} // namespace settings::regfile
