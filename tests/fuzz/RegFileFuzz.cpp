// The registry-format settings file: any bytes are read without a crash, and what the reader accepts the
// writer gives back (a save of what was read reads as the same values).
#include "settings/RegFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace regfile = settings::regfile;
    const auto first = regfile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first.error.empty())
        return 0;
    const std::string saved = regfile::format(first.keys);
    const auto second = regfile::parse(saved);
    if (!second.error.empty() || second.keys != first.keys) {
        std::fprintf(stderr, "the saved file does not read back as it was read: %s\n", second.error.c_str());
        std::abort();
    }
    return 0;
}
