#pragma once

#include "settings/UserRegistry.h"

#include <string>
#include <string_view>
#include <vector>

// The text of a registry export file: reading the three forms a user may have
// (regedit's UTF-16LE with a byte-order mark, which is also ours, UTF-8 as earlier versions of this
// program wrote it, and the older "REGEDIT4" in the ANSI code page) and writing ours.
namespace settings::regfile {

struct ParseResult {
    std::vector<UserRegistry::Key> keys;
    std::string error; // empty when the file was read in full
    // The string values whose data is not well-formed UTF-16, as "[key] \"name\"": each is kept as its
    // bytes (a value of another type to the program) and written back as it was read.
    std::vector<std::string> undecodable;
};

ParseResult parse(std::string_view fileBytes);

// The file as regedit writes it and reads it back: UTF-16LE with a byte-order mark, CR LF line ends,
// long hex data wrapped as regedit wraps it.
std::string format(const std::vector<UserRegistry::Key>& keys);

} // namespace settings::regfile
