/*
 * Encrypts passwords with libsodium's secretbox under a key held in a file, and decrypts them
 * again. Protecting first settles the key file's state: a missing key is created, a damaged one is
 * moved aside and replaced, and an unreadable one ends in an exception. Unprotecting uses the key
 * only if it is already there and answers every failure with nullopt. The decoder for the older
 * string form stands apart and uses neither the key file nor libsodium.
 */
#include "settings/PasswordProtector.h"

#include "settings/LegacyPassword.h"
#include "settings/UserFiles.h"
#include "settings/UserRegistry.h"
#include "tables/FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

void initSodium() {
    // Returns 1 when the library is already initialised, so calling this before every use is fine;
    // only a negative result is a failure.
    if (sodium_init() < 0)
        throw PasswordError("The password protection library could not be started");
}

// A key in memory that is wiped when it goes.
struct Key {
    unsigned char bytes[kKeySize];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Unlike a plain memset on an object about to die, sodium_memzero is not optimised away.
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Unreadable: the file or its folder cannot be opened (no access, a file where a folder
// should be); the system's reason is in errorNumber. Damaged: a file that is not a key.
enum class KeyState { Read, Missing, Damaged, Unreadable };

// The key's bytes may be used only after Read; errorNumber is set only for Unreadable.
KeyState readKey(const std::filesystem::path& file, Key& key, int* errorNumber = nullptr) {
    const tables::fileio::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return KeyState::Missing;
        // O_NOFOLLOW on a link: a file that is not a key, as a damaged one is.
        if (errno == ELOOP)
            return KeyState::Damaged;
        if (errorNumber)
            *errorNumber = errno;
        return KeyState::Unreadable;
    }
    struct stat st {};
    ssize_t n = -1;
    // A folder can also be opened read-only, hence the check for a regular file. If any check
    // fails, n stays -1 and the result is Damaged.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize)) {
        // A key that others could read is still ours; take the others' access away.
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd.get(), 0600);
        n = ::read(fd.get(), key.bytes, kKeySize);
    }
    return n == static_cast<ssize_t>(kKeySize) ? KeyState::Read : KeyState::Damaged;
}

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& reason) {
    throw PasswordError("Cannot create the password key \"" + file.string() + "\": " + reason);
}

[[noreturn]] void failToRead(const std::filesystem::path& file, int errorNumber) {
    throw PasswordError("Cannot read the password key \"" + file.string() + "\": " + std::strerror(errorNumber));
}

// Makes a new key file without ever replacing one that appeared meanwhile.
void createKey(const std::filesystem::path& file) {
    try {
        userfiles::makeFolder(file.parent_path(), "password key");
    } catch (const RegistryError& e) {
        throw PasswordError(e.what());
    }
    Key key;
    randombytes_buf(key.bytes, sizeof key.bytes);
    // The temporary file lies beside the key because a hard link cannot cross file systems.
    // mkstemp() writes the name it chose back into temp.
    std::string temp = file.string() + ".XXXXXX";
    tables::fileio::Fd fd(::mkstemp(temp.data()));
    if (!fd.valid())
        fail(file, std::strerror(errno));
    bool written = ::fchmod(fd.get(), 0600) == 0 &&
                   ::write(fd.get(), key.bytes, kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd.get()) == 0;
    const int error = errno;
    // close() stands first so that it runs even when writing failed.
    written = fd.close() && written;
    if (!written) {
        ::unlink(temp.c_str());
        fail(file, std::strerror(error));
    }
    // link() fails with EEXIST where rename() would replace the file. If another process made a
    // key first, that key stays and counts as success, so the caller must read the file back.
    const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked && linkError != EEXIST)
        fail(file, std::strerror(linkError));
}

void setAside(const std::filesystem::path& file) {
    std::filesystem::path aside = file;
    aside += ".damaged";
    std::error_code ec;
    // Tries "key.damaged", then "key.damaged.2" and so on up to 999. symlink_status also counts a
    // dangling link as a taken name.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)) && n < 1000; ++n) {
        aside = file;
        aside += ".damaged." + std::to_string(n);
    }
    std::filesystem::rename(file, aside, ec);
    if (ec)
        fail(file, "the existing key file is damaged and cannot be moved aside (" + ec.message() + ")");
}

} // namespace

std::filesystem::path PasswordProtector::defaultKeyPath() {
    return userfiles::dataHome() / "Quillpost" / "key";
}

PasswordProtector::PasswordProtector() : keyFile_(defaultKeyPath()) {}

PasswordProtector::PasswordProtector(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

std::vector<std::uint8_t> PasswordProtector::protect(std::string_view password) const {
    initSodium();
    Key key;
    int errorNumber = 0;
    KeyState state = readKey(keyFile_, key, &errorNumber);
    // A key that cannot be opened may still be good; replacing it would make everything protected
    // under it undecryptable.
    if (state == KeyState::Unreadable)
        failToRead(keyFile_, errorNumber);
    if (state == KeyState::Damaged) {
        setAside(keyFile_);
        state = KeyState::Missing;
    }
    if (state == KeyState::Missing) {
        createKey(keyFile_);
        if (readKey(keyFile_, key) != KeyState::Read)
            fail(keyFile_, "the new key cannot be read back");
    }
    // An 8-byte password gives 1 + 24 + 16 + 8 = 49 bytes, an empty one 41.
    std::vector<std::uint8_t> out(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size());
    out[0] = kVersion;
    unsigned char* nonce = out.data() + 1;
    // A nonce must not repeat under the same key.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), nonce, key.bytes);
    return out;
}

std::optional<std::string> PasswordProtector::unprotect(const std::vector<std::uint8_t>& bytes) const {
    constexpr std::size_t header = 1 + crypto_secretbox_NONCEBYTES;
    // Must precede the subtraction below, which would wrap round on shorter input; it also keeps
    // bytes[0] from being read when empty.
    if (bytes.size() < header + crypto_secretbox_MACBYTES || bytes[0] != kVersion)
        return std::nullopt;
    if (sodium_init() < 0)
        return std::nullopt;
    Key key;
    if (readKey(keyFile_, key) != KeyState::Read)
        return std::nullopt;
    std::string plain(bytes.size() - header - crypto_secretbox_MACBYTES, '\0');
    // Checks the MAC before decrypting, so a changed byte or another key ends here.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes.data() + header,
                                   bytes.size() - header, bytes.data() + 1, key.bytes) != 0)
        return std::nullopt;
    return plain;
}

std::optional<std::string> decodeLegacyPassword(std::string_view stored, LegacyPasswordKind kind) {
    const legacy::SlotKeys keys = legacy::keysOf(kind);
    std::string password;
    password.reserve(stored.size() / 2);
    // Pair i, counted from 1, lies at offsets 2(i-1) and 2(i-1)+1: pair 3 at 4 and 5. An odd last
    // character is ignored.
    for (std::size_t i = 1; 2 * i <= stored.size(); ++i) {
        const bool first = legacy::firstSlotCarries(kind, i);
        const auto slot = static_cast<std::uint8_t>(stored[2 * (i - 1) + (first ? 0 : 1)]);
        const auto c = static_cast<char>(slot ^ (first ? keys.first : keys.second));
        if (c == '\0')
            return std::nullopt;
        password += c;
    }
    return password;
}

} // namespace settings
