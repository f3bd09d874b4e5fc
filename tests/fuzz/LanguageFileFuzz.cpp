// The language file reader: any bytes are read without a crash; the lines do not depend on how
// the bytes arrive; a read error keeps exactly the complete lines before it; and no line holds
// what ends it (a line end, the ";" of an entry's value, the "]" of a header).
#include "FuzzInput.h"
#include "settings/LanguageFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const settings::LanguageFile whole = settings::parseLanguageText(bytes);

    for (const settings::LanguageLine& line : whole.lines) {
        const bool header = line.kind == settings::LanguageLine::Kind::Header;
        if (line.name.find('\n') != std::string::npos || line.value.find('\n') != std::string::npos ||
            line.hint.find('\n') != std::string::npos)
            fuzz::fail("a line end inside a line");
        if (!header && (line.name.find('=') != std::string::npos || line.value.find(';') != std::string::npos))
            fuzz::fail("an entry's key holds \"=\" or its value \";\"");
        if (header && (line.name.find(']') != std::string::npos || !line.value.empty() || !line.hint.empty()))
            fuzz::fail("a header's name holds \"]\", or the header has a value");
        if (!header && line.name.starts_with('['))
            fuzz::fail("an entry taken for a header");
    }

    // The same bytes in pieces of sizes taken from the bytes themselves.
    settings::LanguageReader pieces;
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = 1 + static_cast<unsigned char>(bytes[at]) % 7;
        pieces.feed(bytes.substr(at, n));
        at += n;
    }
    if (std::move(pieces).finish().lines != whole.lines)
        fuzz::fail("the lines depend on how the bytes arrive");

    // A read error after the last line end keeps every complete line, and nothing after it.
    const std::size_t lastEnd = bytes.rfind('\n');
    settings::LanguageReader broken;
    broken.feed(bytes);
    const settings::LanguageFile kept = std::move(broken).fail("read error");
    const settings::LanguageFile complete = settings::parseLanguageText(
        lastEnd == std::string_view::npos ? std::string_view() : bytes.substr(0, lastEnd + 1));
    if (kept.lines != complete.lines || kept.error != "read error")
        fuzz::fail("a read error does not keep exactly the complete lines before it");
    return 0;
}
