#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// A failure to protect a password (no key could be made or read). The text never holds the password.
class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Protects stored passwords so that only the same user on the same machine can read them:
// authenticated encryption (libsodium secretbox) under a random 32-byte key of the user's
// own, kept in a file only the user can read. The protected form is
//   0x01 | nonce (24 bytes, random for every protection) | ciphertext with its 16-byte MAC.
class PasswordProtector {
public:
    // $XDG_DATA_HOME/Quillpost/key, or ~/.local/share/Quillpost/key.
    static std::filesystem::path defaultKeyPath();

    PasswordProtector();
    explicit PasswordProtector(std::filesystem::path keyFile);

    // Creates the key file on first use (folder 0700, file 0600). A key file of the wrong
    // size is kept aside as "key.damaged" and a new key is made. Throws PasswordError.
    std::vector<std::uint8_t> protect(std::string_view password) const;

    // nullopt when the bytes are not a protected form made with this user's key.
    // Never creates a key.
    std::optional<std::string> unprotect(const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path keyFile_;
};

enum class LegacyPasswordKind { SmtpPassword /* APassword */, DialUpPassword /* Password */ };

// Decodes the older scrambled string form of a stored password: two stored characters per
// password character, one carrying it, the other filler. nullopt when the text decodes to a
// character a password cannot hold (a zero).
std::optional<std::string> decodeLegacyPassword(std::string_view stored, LegacyPasswordKind kind);

} // namespace settings
