#pragma once

// Helpers for fuzz targets that read files: an input cut into the files a reader opens, written to a folder
// of the process's own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A folder of this process's own, on a memory file system when there is one; emptied by clear().
const std::filesystem::path& scratchFolder();
void clear();

// Cuts an input into parts: each part but the last is preceded by its length as 4 little-endian bytes (cut
// short at the end of the input); the last part is the rest. Always gives `count` parts.
std::vector<std::string_view> split(const std::uint8_t* data, std::size_t size, std::size_t count);

// Joins parts the way split() cuts them, for seeds.
std::string join(const std::vector<std::string>& parts);

void writeFile(const std::filesystem::path& file, std::string_view bytes);

// A text for the user holds no control character: the bytes of a damaged file must not reach a terminal or a box
// as they are. With lines, "\n" may stand between its lines.
void requireShowable(std::string_view text, const char* what, bool lines = false);

// A property the target checks does not hold: says which, and ends the process so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);

} // namespace fuzz
