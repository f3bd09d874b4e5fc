/*
 * Turns each password byte into two stored bytes, one carrying it and one filler, with the keys
 * and slot order taken from settings::legacy.
 */
#pragma once

#include "settings/LegacyPassword.h"

#include <string>
#include <string_view>

namespace settingstest {

// The older program's scrambling, to build stored values for the decoder to read.
inline std::string encodeLegacyPassword(std::string_view password, settings::LegacyPasswordKind kind) {
    const auto keys = settings::legacy::keysOf(kind);
    std::string stored;
    // Positions count from 1, the numbering firstSlotCarries is given in the tests too.
    for (std::size_t i = 1; i <= password.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(password[i - 1]);
        const bool first = settings::legacy::firstSlotCarries(kind, i);
        const std::uint8_t carrier = c ^ (first ? keys.first : keys.second);
        // The filler uses the key the carrier did not; the cast keeps the sum's low eight bits.
        const auto filler =
            static_cast<std::uint8_t>((c ^ (first ? keys.second : keys.first)) + settings::legacy::kAddend);
        stored += static_cast<char>(first ? carrier : filler);
        stored += static_cast<char>(first ? filler : carrier);
    }
    return stored;
}

} // namespace settingstest
