/*
 * Covers two stored forms of a password: the bytes PasswordProtector makes with a key file, and
 * the older scrambled form, which is decoded. The protector tests keep their key files in
 * temporary folders and follow a key through its life: protecting makes a missing one,
 * unprotecting does not, and loose permissions or a damaged key are put right. For the older form,
 * fixed byte strings pin the keys and a parameterized round trip covers both kinds of password.
 */
#include "settings/LegacyPassword.h"
#include "settings/PasswordProtector.h"

#include "Helpers.h"
#include "LegacyEncoder.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using settings::decodeLegacyPassword;
using settings::LegacyPasswordKind;
using settings::PasswordProtector;
using settingstest::cp;
using settingstest::permissions;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

TEST(PasswordProtector, ProtectedPasswordsComeBackAndNeverShowInTheBytes) {
    TempDir dir;
    PasswordProtector p(dir / "key");
    for (const std::string& password : {std::string(), std::string("s3cret"), cp("пароль Ёж"), std::string(300, 'x')}) {
        const auto bytes = p.protect(password);
        // One version byte, a 24-byte nonce and a 16-byte MAC come on top of the password's own
        // length: 41 bytes for the empty password, 47 for "s3cret".
        ASSERT_EQ(bytes.size(), 1 + 24 + 16 + password.size());
        EXPECT_EQ(bytes[0], 0x01);
        EXPECT_EQ(p.unprotect(bytes), password);
        // std::search finds an empty sequence at begin(), so the check would fail for the empty
        // password.
        if (!password.empty()) {
            EXPECT_EQ(std::search(bytes.begin(), bytes.end(), password.begin(), password.end()), bytes.end());
        }
    }
    // A fresh nonce each time.
    EXPECT_NE(p.protect("same"), p.protect("same"));
}

TEST(PasswordProtector, BytesThatAreNotOursDoNotUnprotect) {
    TempDir dir;
    PasswordProtector p(dir / "key");
    const auto good = p.protect("s3cret");
    auto flipped = good;
    flipped[30] ^= 1; // inside the ciphertext and its MAC
    auto nonce = good;
    // Bytes 1 to 24 hold the nonce, so this changes the nonce and leaves the ciphertext alone.
    nonce[5] ^= 1;
    auto version = good;
    version[0] = 0x02;
    // 40 bytes is one short of what even an empty password takes.
    const std::vector<std::uint8_t> shortBytes(good.begin(), good.begin() + 40);
    for (const auto& bytes : {flipped, nonce, version, shortBytes, std::vector<std::uint8_t>{}})
        EXPECT_FALSE(p.unprotect(bytes));
    // Another user's (another key's) protection.
    EXPECT_FALSE(PasswordProtector(dir / "other-key").unprotect(good));
    EXPECT_FALSE(std::filesystem::exists(dir / "other-key")) << "unprotecting never makes a key";
}

TEST(PasswordProtector, TheKeyIsMadeOnceOnlyForTheUser) {
    TempDir dir;
    const auto keyFile = dir / "data" / "Quillpost" / "key";
    // With no umask to remove bits, the modes checked below must come from the protector itself.
    // The old mask returns as soon as the key exists.
    const mode_t old = ::umask(0);
    PasswordProtector p(keyFile);
    const auto bytes = p.protect("x");
    ::umask(old);
    EXPECT_EQ(permissions(keyFile), 0600u);
    EXPECT_EQ(permissions(keyFile.parent_path()), 0700u);
    EXPECT_EQ(permissions(keyFile.parent_path().parent_path()), 0700u);
    const std::string key = readFile(keyFile);
    EXPECT_EQ(key.size(), 32u);
    // A second protect must reuse the key, or everything protected before it would be lost.
    p.protect("y");
    EXPECT_EQ(readFile(keyFile), key);
    // A new object has only the file to go by, so this shows that the key on disk is the one that
    // was used.
    EXPECT_EQ(PasswordProtector(keyFile).unprotect(bytes), "x");
}

TEST(PasswordProtector, AKeyOthersCouldReadIsMadeTheUsersAlone) {
    TempDir dir;
    const auto keyFile = dir / "key";
    const auto bytes = PasswordProtector(keyFile).protect("x");
    for (const bool protecting : {false, true}) {
        SCOPED_TRACE(protecting ? "protect" : "unprotect");
        // The mode is loosened again in each round, and a new protector then meets the file in
        // that state, so protecting and unprotecting each have to tighten it on their own.
        std::filesystem::permissions(keyFile, std::filesystem::perms(0644));
        PasswordProtector p(keyFile);
        if (protecting)
            p.protect("y");
        else
            EXPECT_EQ(p.unprotect(bytes), "x");
        EXPECT_EQ(permissions(keyFile), 0600u);
    }
}

TEST(PasswordProtector, ADamagedKeyIsKeptAsideAndReplaced) {
    TempDir dir;
    writeFile(dir / "key", "short");
    PasswordProtector p(dir / "key");
    // These 60 bytes start with the right version and are long enough, so their form alone does
    // not rule them out.
    EXPECT_FALSE(p.unprotect(std::vector<std::uint8_t>(60, 1)));
    // Protecting needs a usable key: the five bytes of "short" move to key.damaged and a new
    // 32-byte key takes their place.
    const auto bytes = p.protect("x");
    EXPECT_EQ(readFile(dir / "key.damaged"), "short");
    EXPECT_EQ(readFile(dir / "key").size(), 32u);
    EXPECT_EQ(p.unprotect(bytes), "x");
}

TEST(PasswordProtector, DefaultKeyPathFollowsXdgDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv calls below may invalidate the pointer; after them saved
    // is only tested for null.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/data", 1);
    EXPECT_EQ(PasswordProtector::defaultKeyPath(), std::filesystem::path("/tmp/data/Quillpost/key"));
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(PasswordProtector::defaultKeyPath(),
              std::filesystem::path(std::getenv("HOME")) / ".local/share/Quillpost/key");
    if (saved)
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// In the first form 'a' sits in slot 1, as 0x3B ^ 0x5A = 0x61. For 'b' slot 1 holds filler, (0x62
// ^ 0x5A) + 0x2D = 0x65, so slot 2 carries it.
TEST(LegacyPassword, KnownStoredFormsDecode) {
    // Written out by hand from the key bytes, so that a change of them shows here.
    EXPECT_EQ(decodeLegacyPassword("\x3B\xCF\x65\xA1", LegacyPasswordKind::SmtpPassword), "ab");
    // Password: 'a' in slot 2 (0x61 ^ 0xA7), filler in slot 1 ((0x61 ^ 0x3E) + 0x2D).
    EXPECT_EQ(decodeLegacyPassword("\x8C\xC6", LegacyPasswordKind::DialUpPassword), "a");
}

struct LegacyCase {
    std::string password;
    LegacyPasswordKind kind;
};

// GoogleTest calls this overload to describe a parameter; it gives the kind and the length, not
// the password's bytes.
void PrintTo(const LegacyCase& c, std::ostream* os) {
    *os << (c.kind == LegacyPasswordKind::SmtpPassword ? "APassword" : "Password") << ", " << c.password.size()
        << " characters";
}

class LegacyRoundTrip : public testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyRoundTrip, DecodesWhatTheOldFormStored) {
    const auto& c = GetParam();
    // The encoder takes its keys from settings::legacy, so a changed key could still pass this
    // round trip; the fixed forms above are there for that.
    const std::string stored = settingstest::encodeLegacyPassword(c.password, c.kind);
    ASSERT_EQ(stored.size(), 2 * c.password.size());
    EXPECT_EQ(decodeLegacyPassword(stored, c.kind), c.password);
    // A trailing unpaired character is ignored, and so is the filler's content.
    EXPECT_EQ(decodeLegacyPassword(stored + "Z", c.kind), c.password);
    std::string otherFiller = stored;
    // Pair i fills indexes 2(i - 1) and the one after it. For i = 2 these are 2 and 3, and when
    // slot 1 carries the character, index 3 is the filler to overwrite.
    for (std::size_t i = 1; 2 * i <= stored.size(); ++i) {
        const bool first = settings::legacy::firstSlotCarries(c.kind, i);
        otherFiller[2 * (i - 1) + (first ? 1 : 0)] = '#';
    }
    EXPECT_EQ(decodeLegacyPassword(otherFiller, c.kind), c.password);
    // The other value's key bytes give something else.
    const auto other = c.kind == LegacyPasswordKind::SmtpPassword ? LegacyPasswordKind::DialUpPassword
                                                                  : LegacyPasswordKind::SmtpPassword;
    // An empty password is stored as nothing, which decodes to the same empty text under either
    // kind.
    if (!c.password.empty()) {
        EXPECT_NE(decodeLegacyPassword(stored, other), c.password);
    }
}

INSTANTIATE_TEST_SUITE_P(LegacyPassword, LegacyRoundTrip,
                         testing::Values(LegacyCase{"", LegacyPasswordKind::SmtpPassword},
                                         LegacyCase{"x", LegacyPasswordKind::SmtpPassword},
                                         LegacyCase{"Pa55word!", LegacyPasswordKind::SmtpPassword},
                                         LegacyCase{cp("пароль"), LegacyPasswordKind::SmtpPassword},
                                         LegacyCase{"x", LegacyPasswordKind::DialUpPassword},
                                         LegacyCase{"dial-up 2024", LegacyPasswordKind::DialUpPassword},
                                         LegacyCase{cp("Ёлка ї"), LegacyPasswordKind::DialUpPassword}));

// The view is given its length because the literal contains a zero byte; measured as a C string it
// would end after one character and leave no pair to decode.
TEST(LegacyPassword, AStoredFormDecodingToAZeroIsNotAPassword) {
    // 0x5A is the first slot's key of APassword: it carries character 0.
    EXPECT_FALSE(decodeLegacyPassword(std::string_view("\x5A\x00", 2), LegacyPasswordKind::SmtpPassword));
}
