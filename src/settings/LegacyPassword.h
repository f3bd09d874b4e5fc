#pragma once

#include "settings/PasswordProtector.h"

#include <cstdint>

namespace settings::legacy {

// The fixed bytes of the older scrambled form. Each stored pair has two slots with their own
// XOR key; the carrying slot holds (c ^ key), the filler slot ((c ^ key) + kAddend) mod 256.
// The SMTP password carries in slot 1 at odd positions (from 1) and slot 2 at even ones; the
// dial-up password the other way round.
//   APassword: slot 1 0x5A, slot 2 0xC3.  Password: slot 1 0x3E, slot 2 0xA7.  Addend 0x2D.
struct SlotKeys {
    std::uint8_t first;
    std::uint8_t second;
};
inline constexpr SlotKeys kSmtpKeys{0x5A, 0xC3};
inline constexpr SlotKeys kDialUpKeys{0x3E, 0xA7};
inline constexpr std::uint8_t kAddend = 0x2D;

inline SlotKeys keysOf(LegacyPasswordKind kind) {
    return kind == LegacyPasswordKind::SmtpPassword ? kSmtpKeys : kDialUpKeys;
}

// Whether the first slot of the pair for password position i (from 1) carries the character.
inline bool firstSlotCarries(LegacyPasswordKind kind, std::size_t i) {
    const bool odd = i % 2 == 1;
    return kind == LegacyPasswordKind::SmtpPassword ? odd : !odd;
}

} // namespace settings::legacy
