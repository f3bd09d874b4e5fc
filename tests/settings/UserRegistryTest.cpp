/*
 * Checks the registry hive that is kept in a .reg text file: reading and writing values in memory,
 * the text a save produces, the forms of file a load accepts, and what happens to files it cannot
 * use. Most tests write a file into a temporary folder, load it, and then look at the values, at
 * the saved text, or at both. A hive changes in memory until save() writes it out. A damaged file
 * does not make load() throw: it is moved aside, the hive starts empty, and damageNote() tells of
 * it.
 */
#include "settings/UserRegistry.h"

#include "Helpers.h"
#include "util/TempDir.h"
#include "util/Unprivileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using settings::UserRegistry;
using settings::ValueType;
using settingstest::cp;
using settingstest::permissions;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

constexpr const char* kKey = "Software\\Quillpost";

// Damage shows in damageNote() and not as an exception, so this serves the tests of damaged files
// as well.
UserRegistry loaded(const std::filesystem::path& file) {
    UserRegistry r(file);
    r.load();
    return r;
}

} // namespace

TEST(UserRegistry, ValuesOfEveryTypeSurviveASaveAndALoad) {
    TempDir dir;
    const auto file = dir / "user.reg";
    // At three characters a byte, a hundred bytes come to about 300 characters, which forces the
    // writer to wrap the value over several lines. The cast keeps the low eight bits: 37 * 7 = 259
    // is stored as 3.
    std::vector<std::uint8_t> longBytes;
    for (int i = 0; i < 100; ++i)
        longBytes.push_back(static_cast<std::uint8_t>(i * 7));
    {
        UserRegistry r(file);
        r.load();
        r.writeString(kKey, "Note", "C:\\Temp\\\"x\"");
        r.writeString(kKey, "Group", cp("Друзья и коллеги"));
        // A raw CR LF inside quotes would load as a bare LF, so this string survives only if the
        // writer puts it in another form.
        r.writeString(kKey, "Lines", "one\r\ntwo");
        // The empty name is the key's default value, which the file writes as @ instead of a
        // quoted name.
        r.writeString(kKey, "", "default");
        r.writeDword(kKey, "Port", 0xFFFFFFFEu);
        r.writeBinary(kKey, "Blob", longBytes);
        r.writeBinary(kKey, "Empty", {});
        r.save();
    }
    const std::string text = testutil::readSettingsText(file);
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\r\n")) << "no header, or a byte-order mark";
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"Note\"=\"C:\\\\Temp\\\\\\\"x\\\"\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Group\"=\"Друзья и коллеги\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Port\"=dword:fffffffe\r\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\""), std::string::npos);
    EXPECT_NE(text.find(",\\\r\n  "), std::string::npos) << "long hex data is wrapped as regedit wraps it";
    // Takes the text line by line: end is the next CR LF, and start moves past its two characters.
    // The limit of 80 does not count the line end.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'))
        << "every line ends in CR LF";

    UserRegistry r = loaded(file);
    EXPECT_FALSE(r.damageNote());
    EXPECT_EQ(r.readString(kKey, "Note"), "C:\\Temp\\\"x\"");
    EXPECT_EQ(r.readString(kKey, "Group"), cp("Друзья и коллеги"));
    EXPECT_EQ(r.readString(kKey, "Lines"), "one\r\ntwo");
    EXPECT_EQ(r.readString(kKey, ""), "default");
    EXPECT_EQ(r.readDword(kKey, "Port"), 0xFFFFFFFEu);
    EXPECT_EQ(r.readBinary(kKey, "Blob"), longBytes);
    // Empty data is a value of its own, distinct from a missing one, for which the reader gives no
    // vector at all.
    EXPECT_EQ(r.readBinary(kKey, "Empty"), std::vector<std::uint8_t>{});
    // Names come back in the order they were written, with the default value in its place among
    // them.
    EXPECT_EQ(r.valueNames(kKey), (std::vector<std::string>{"Note", "Group", "Lines", "", "Port", "Blob", "Empty"}));
}

TEST(UserRegistry, ReadersGiveNothingForAMissingValueOrAnotherType) {
    // The file is neither loaded nor saved here, so its path need not exist.
    UserRegistry r("/nonexistent/user.reg");
    r.writeDword(kKey, "Port", 25);
    r.writeString(kKey, "Host", "h");
    EXPECT_EQ(r.valueType(kKey, "Port"), ValueType::Dword);
    EXPECT_EQ(r.valueType(kKey, "Host"), ValueType::String);
    EXPECT_FALSE(r.readString(kKey, "Port"));
    EXPECT_FALSE(r.readBinary(kKey, "Port"));
    EXPECT_FALSE(r.readDword(kKey, "Host"));
    EXPECT_FALSE(r.readString(kKey, "Nothing"));
    EXPECT_FALSE(r.valueType(kKey, "Nothing"));
    EXPECT_FALSE(r.readString("Software\\Other", "Host"));
    // Names compare as the registry compares them; a write replaces the value in place.
    EXPECT_EQ(r.readDword("software\\QUILLPOST", "port"), 25u);
    r.writeString(kKey, "PORT", "x");
    EXPECT_EQ(r.valueType(kKey, "Port"), ValueType::String);
    // The second write changed the type and the data, but the value keeps its first spelling,
    // "Port", and its place before "Host".
    EXPECT_EQ(r.valueNames(kKey), (std::vector<std::string>{"Port", "Host"}));
}

TEST(UserRegistry, KeysAndSubkeysFollowTheFile) {
    TempDir dir;
    // Accounts has no section of its own and exists only as the parent of others. 00000001 first
    // appears through its subkey Sub, before Zeta, and that sets its place in the list; its own
    // section comes last and only adds the value.
    writeFile(dir / "user.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Mail\\Accounts\\00000002]\r\n\"A\"=\"1\"\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Mail\\Accounts\\00000001\\Sub]\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Mail\\Accounts\\Zeta]\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Mail\\Accounts\\00000001]\r\n\"A\"=\"2\"\r\n");
    UserRegistry r = loaded(dir / "user.reg");
    EXPECT_TRUE(r.keyExists("Software\\Mail"));
    EXPECT_TRUE(r.keyExists("Software"));
    EXPECT_FALSE(r.keyExists("Software\\Quillpost"));
    // A key is matched by whole path parts, so the beginning of a name is not a key.
    EXPECT_FALSE(r.keyExists("Software\\Mai"));
    EXPECT_EQ(r.subkeys("Software\\Mail\\Accounts"), (std::vector<std::string>{"00000002", "00000001", "Zeta"}));
    EXPECT_EQ(r.readString("Software\\Mail\\Accounts\\00000001", "A"), "2");
    r.createKey("Software\\Quillpost");
    EXPECT_TRUE(r.keyExists("Software\\Quillpost"));
    EXPECT_EQ(r.subkeys("Software"), (std::vector<std::string>{"Mail", "Quillpost"}));
}

TEST(UserRegistry, ImportFormsOfAFileAreUnderstood) {
    TempDir dir;
    // Several departures from the form a save gives: a UTF-8 byte-order mark, bare LF line ends, a
    // line break inside a quoted string, spaces around the equals sign and after a continuation
    // backslash, and a section that deletes a key. The last section names Quillpost again in
    // another case, so its lines go into the key already there, where "Gone"=- removes the value
    // set earlier.
    writeFile(dir / "user.reg", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                                "; a comment\n"
                                "[HKEY_CURRENT_USER\\Software\\Quillpost]\n"
                                "\"Text\"=\"first line\nsecond \\\"line\\\"\"\n"
                                "\"Gone\"=\"x\"\n"
                                "\"Hex\" = hex:01,\\\n    02,\\  \n  03\n"
                                "[-HKEY_CURRENT_USER\\Software\\Old]\n"
                                "\"Ignored\"=\"y\"\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\quillpost]\n"
                                "\"Gone\"=-\n"
                                "\"Str1\"=hex(1):41,00,42,00,00,00\n");
    UserRegistry r = loaded(dir / "user.reg");
    ASSERT_FALSE(r.damageNote()) << *r.damageNote();
    EXPECT_EQ(r.readString(kKey, "Text"), "first line\nsecond \"line\"");
    EXPECT_FALSE(r.valueExists(kKey, "Gone"));
    EXPECT_EQ(r.readBinary(kKey, "Hex"), (std::vector<std::uint8_t>{1, 2, 3}));
    // The data is UTF-16LE, 41,00 for A and 42,00 for B, and the final 00,00 is the terminator,
    // which is not part of the string read.
    EXPECT_EQ(r.readString(kKey, "Str1"), "AB");
    EXPECT_FALSE(r.keyExists("Software\\Old"));
    // The two spellings gave one key under its first name, and the value following the deleted key
    // did not bring Old back.
    EXPECT_EQ(r.subkeys("Software"), std::vector<std::string>{"Quillpost"});
}

TEST(UserRegistry, AStringEndsAtItsFirstZeroWhenReadButIsSavedWhole) {
    TempDir dir;
    using namespace std::string_literals;
    // The s suffix makes a std::string of the literal's full length; as a plain C string it would
    // end at the zero after x.
    writeFile(dir / "user.reg", "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n"
                                "\"Host\"=\"x\0y\r\nz\"\r\n"s);
    UserRegistry r = loaded(dir / "user.reg");
    EXPECT_EQ(r.readString(kKey, "Host"), "x");
    r.save();
    const std::string saved = testutil::readSettingsText(dir / "user.reg");
    // Each character takes two bytes: x, zero, y, line feed, z and the terminator. What lies
    // beyond the first zero is kept, and the CR LF inside the quotes has become a single 0a,00.
    EXPECT_NE(saved.find("78,00,00,00,79,00,0a,00,7a,00,00,00"), std::string::npos) << saved;
    // A second load and save must give the same text, so the change of form happens once and does
    // not build up.
    loaded(dir / "user.reg").save();
    EXPECT_EQ(testutil::readSettingsText(dir / "user.reg"), saved);
}

TEST(UserRegistry, OtherKeysAndUnknownTypesAreWrittenBackUntouched) {
    TempDir dir;
    // Searched for below as one piece, so the order of the values, their spelling and the empty
    // hex(0) must all survive. The lines are short enough not to be wrapped on saving.
    const std::string foreign = "[HKEY_CURRENT_USER\\Software\\Mail\\Accounts\\00000001]\r\n"
                                "\"SMTP Server\"=\"smtp.mail.example\"\r\n"
                                "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
                                "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
                                "\"None\"=hex(0):\r\n";
    writeFile(dir / "user.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + foreign +
                                    "\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n\"Host\"=\"a\"\r\n");
    UserRegistry r = loaded(dir / "user.reg");
    // An expandable string is not passed off as a plain one: its type is Other and readString()
    // gives nothing, although its bytes are kept for the save.
    EXPECT_EQ(r.valueType("Software\\Mail\\Accounts\\00000001", "Expand"), ValueType::Other);
    EXPECT_FALSE(r.readString("Software\\Mail\\Accounts\\00000001", "Expand"));
    r.writeString(kKey, "Host", "b");
    r.save();
    const std::string text = testutil::readSettingsText(dir / "user.reg");
    EXPECT_NE(text.find(foreign), std::string::npos) << text;
    EXPECT_EQ(loaded(dir / "user.reg").readString(kKey, "Host"), "b");
}

TEST(UserRegistry, ARegeditExportInUtf16Loads) {
    TempDir dir;
    std::filesystem::copy_file(settingstest::fixture("regedit-utf16.reg"), dir / "user.reg");
    UserRegistry r = loaded(dir / "user.reg");
    ASSERT_FALSE(r.damageNote()) << *r.damageNote();
    EXPECT_EQ(r.readString(kKey, "Host"), "smtp.example.ru");
    EXPECT_EQ(r.readDword(kKey, "Port"), 587u);
    EXPECT_EQ(r.readString(kKey, "Mail1"), cp("петя@пример.рф"));
    EXPECT_EQ(r.readString(kKey, "Group"), cp("Друзья"));
    EXPECT_EQ(r.readString(kKey, "Note"), "C:\\Temp\\\"x\"");
    EXPECT_EQ(r.readString(kKey, ""), cp("по умолчанию"));
    EXPECT_EQ(r.valueType(kKey, "Path"), ValueType::Other);
    const std::string accounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";
    EXPECT_EQ(r.subkeys(accounts), std::vector<std::string>{"00000001"});
    EXPECT_EQ(r.readString(accounts + "\\00000001", "SMTP EMail Address"), "user@mail.example");
    EXPECT_EQ(r.readString(accounts + "\\00000001", "Account Name"), cp("Почта"));

    // Saved as regedit saves, with the wrapped hex(2) value joined and kept byte for byte.
    r.save();
    const std::string text = testutil::readSettingsText(dir / "user.reg");
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\r\n"));
    EXPECT_NE(text.find("\"Account Name\"=\"Почта\""), std::string::npos);
    UserRegistry again = loaded(dir / "user.reg");
    EXPECT_EQ(again.readString(kKey, "Mail1"), cp("петя@пример.рф"));
    std::string joined = text;
    // Takes out each wrap, which is five characters: the backslash, CR, LF and two spaces. Without
    // this the search below would fail wherever a wrap falls among the bytes.
    for (std::size_t at; (at = joined.find("\\\r\n  ")) != std::string::npos;)
        joined.erase(at, 5);
    EXPECT_NE(joined.find("\"Path\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,4c,00,45,00,25,"
                          "00,5c,00,51,00,75,00,69,00,6c,00,6c,00,70,00,6f,00,73,00,74,00,00,00\r\n"),
              std::string::npos)
        << text;
}

TEST(UserRegistry, ARegedit4ExportInWindows1251Loads) {
    TempDir dir;
    std::filesystem::copy_file(settingstest::fixture("regedit4-cp1251.reg"), dir / "user.reg");
    UserRegistry r = loaded(dir / "user.reg");
    ASSERT_FALSE(r.damageNote()) << *r.damageNote();
    EXPECT_EQ(r.readString(kKey, "Host"), cp("почта.пример"));
    EXPECT_EQ(r.readString(kKey, "Group"), cp("Коллеги"));
    EXPECT_EQ(r.readString(kKey, "LanguageInterface"), cp("Українська"));
    EXPECT_EQ(r.readDword(kKey, "Rus"), 1u);
    r.save();
    // The ANSI text of the hex(2) value becomes the UTF-16LE a version 5.00 file holds.
    const std::string text = testutil::readSettingsText(dir / "user.reg");
    // Six Cyrillic letters and the terminator, two bytes each with the low byte first: 1f,04 is
    // U+041F.
    EXPECT_NE(text.find("\"Greeting\"=hex(2):1f,04,40,04,38,04,32,04,35,04,42,04,00,00\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Group\"=\"Коллеги\""), std::string::npos);
}

// bytes is a std::string and not a C string, because some cases hold zero bytes.
struct DamagedCase {
    const char* what;
    std::string bytes;
};

// GoogleTest finds this by the argument's type and prints the case by its description instead of
// dumping the content of the struct.
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.what;
}

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, IsSetAsideAndTheHiveStartsEmpty) {
    TempDir dir;
    const auto file = dir / "user.reg";
    writeFile(file, GetParam().bytes);
    UserRegistry r = loaded(file);
    ASSERT_TRUE(r.damageNote());
    EXPECT_NE(r.damageNote()->find("user.reg.damaged"), std::string::npos) << *r.damageNote();
    EXPECT_EQ(r.damageNote()->find("Tops3cret"), std::string::npos) << "the note quotes no content";
    EXPECT_FALSE(std::filesystem::exists(file));
    // Compared byte for byte: the file is moved aside as it was, not written anew from what could
    // be parsed.
    EXPECT_EQ(readFile(dir / "user.reg.damaged"), GetParam().bytes);
    // Nothing read before the fault is kept. The "bad line" case, for one, has a valid Software
    // section ahead of the line that fails.
    EXPECT_FALSE(r.keyExists("Software"));

    // Saving afterwards writes a new file and leaves the damaged one alone.
    r.writeString(kKey, "Host", "h");
    r.save();
    EXPECT_EQ(readFile(dir / "user.reg.damaged"), GetParam().bytes);
    EXPECT_EQ(loaded(file).readString(kKey, "Host"), "h");
}

// Each case breaks one rule: the dword has nine digits where eight is the most, and CF F0 is not
// UTF-8 because F0 cannot follow CF. The lengths 10 and 5 are given because the literals contain
// zeros. In the last case three bytes follow the byte-order mark, which leaves half a UTF-16 unit.
INSTANTIATE_TEST_SUITE_P(
    UserRegistry, DamagedFile,
    testing::Values(
        DamagedCase{"empty", ""}, DamagedCase{"no header", "[HKEY_CURRENT_USER\\Software]\r\n"},
        DamagedCase{"binary junk", std::string("\x00\x01\x02garbage", 10)},
        DamagedCase{"bad line", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\nHost=1\r\n"},
        DamagedCase{"bad hex", "REGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"A\"=hex:0g,11\r\n"},
        DamagedCase{"bad dword", "REGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"A\"=dword:123456789\r\n"},
        DamagedCase{"open string", "REGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"A\"=\"abc\r\n"},
        DamagedCase{"password as text", "REGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"APassword\"=Tops3cret:x\r\n"},
        DamagedCase{"unquoted password", "REGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"APassword\"=Tops3cret\r\n"},
        DamagedCase{"value before key", "REGEDIT4\r\n\"A\"=\"abc\"\r\n"},
        DamagedCase{"invalid UTF-8",
                    "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\S]\r\n\"A\"=\"\xcf\xf0\"\r\n"},
        DamagedCase{"odd UTF-16", std::string("\xff\xfeW\x00R", 5)}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "bad hex"
        // becomes bad_hex. Names must also differ within the suite, so descriptions that become
        // alike this way would clash. The cast is needed because isalnum() is undefined for
        // negative values.
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(UserRegistry, ASecondDamagedFileKeepsTheFirstDamagedCopy) {
    TempDir dir;
    writeFile(dir / "user.reg.damaged", "first");
    writeFile(dir / "user.reg", "second");
    UserRegistry r = loaded(dir / "user.reg");
    ASSERT_TRUE(r.damageNote());
    EXPECT_EQ(readFile(dir / "user.reg.damaged"), "first");
    // A name already taken is not overwritten; the next copy gets a number, starting at 2.
    EXPECT_EQ(readFile(dir / "user.reg.damaged.2"), "second");
}

TEST(UserRegistry, AFolderInPlaceOfTheFileIsSetAside) {
    TempDir dir;
    std::filesystem::create_directory(dir / "user.reg");
    UserRegistry r = loaded(dir / "user.reg");
    ASSERT_TRUE(r.damageNote());
    EXPECT_NE(r.damageNote()->find("cannot be read"), std::string::npos) << *r.damageNote();
    // The folder itself is moved, so the path becomes free for a later save.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "user.reg.damaged"));
}

TEST(UserRegistry, AnUnreadableFileIsSetAside) {
    if (testutil::ranAsNobody())
        return;
    TempDir dir;
    writeFile(dir / "user.reg", "REGEDIT4\r\n");
    // Mode 0 stops an ordinary user from reading the file but not root. Moving it aside still
    // works, since a rename needs rights on the folder and not on the file.
    std::filesystem::permissions(dir / "user.reg", std::filesystem::perms::none);
    UserRegistry r = loaded(dir / "user.reg");
    EXPECT_TRUE(r.damageNote());
    EXPECT_TRUE(std::filesystem::exists(dir / "user.reg.damaged"));
}

TEST(UserRegistry, AMissingFileIsAnEmptyHiveWithoutANote) {
    TempDir dir;
    UserRegistry r = loaded(dir / "user.reg");
    EXPECT_FALSE(r.damageNote());
    EXPECT_FALSE(r.keyExists("Software"));
    EXPECT_FALSE(std::filesystem::exists(dir / "user.reg.damaged"));
}

TEST(UserRegistry, SaveMakesAFileAndFoldersOnlyTheUserCanRead) {
    TempDir dir;
    const auto file = dir / "config" / "Quillpost" / "user.reg";
    // With the umask at zero, the modes checked below come from the save itself and not from the
    // environment. The umask belongs to the whole process, so it is put back, but only after the
    // second save.
    const mode_t old = ::umask(0);
    UserRegistry r(file);
    r.writeString(kKey, "Host", "h");
    r.save();
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(permissions(file.parent_path()), 0700u);
    EXPECT_EQ(permissions(file.parent_path().parent_path()), 0700u);

    // A file that others could read is replaced by one they cannot.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    r.save();
    ::umask(old);
    EXPECT_EQ(permissions(file), 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(UserRegistry, SaveRemovesWhatAKilledSaveLeftButNotAnotherSavesFile) {
    TempDir dir;
    // Two files named as a save names its temporary ones, the file's name and six more characters,
    // differ only in the lock: this one has none and goes, Q9w8e7 is locked and stays. The suffix
    // "damaged" has seven characters, and other.reg belongs to another file.
    writeFile(dir / "user.reg.a1B2c3", "left by a killed save");
    writeFile(dir / "user.reg.damaged", "kept aside");
    writeFile(dir / "other.reg.a1B2c3", "not ours");
    writeFile(dir / "user.reg.Q9w8e7", "being written now");
    // A flock() lock belongs to the open file description, so it holds against a separate open in
    // this same process and can stand for another program's save.
    const int busy = ::open((dir / "user.reg.Q9w8e7").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    UserRegistry r(dir / "user.reg");
    r.writeString(kKey, "Host", "h");
    r.save();
    ::close(busy);
    EXPECT_FALSE(std::filesystem::exists(dir / "user.reg.a1B2c3"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user.reg.Q9w8e7"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user.reg.damaged"));
    EXPECT_TRUE(std::filesystem::exists(dir / "other.reg.a1B2c3"));
    EXPECT_EQ(loaded(dir / "user.reg").readString(kKey, "Host"), "h");
}

TEST(UserRegistry, SaveIntoAPlaceThatIsNotAFolderFailsNamingTheFile) {
    TempDir dir;
    writeFile(dir / "blocker", "x");
    // The parent is an ordinary file, so the folder for user.reg cannot be made.
    UserRegistry r(dir / "blocker" / "user.reg");
    r.writeString(kKey, "Host", "h");
    try {
        r.save();
        FAIL() << "no error";
    } catch (const settings::RegistryError& e) {
        EXPECT_NE(std::string(e.what()).find("blocker"), std::string::npos) << e.what();
    }
}

TEST(UserRegistry, DefaultPathFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before any setenv(), which may make the pointer from getenv() invalid. Later saved
    // only tells whether the variable was set, so that one that was unset is not put back as
    // empty.
    const std::string keep = saved ? saved : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(UserRegistry::defaultPath(), std::filesystem::path("/tmp/cfg/Quillpost/user.reg"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    // Without XDG_CONFIG_HOME the path falls back to .config in the home folder.
    EXPECT_EQ(UserRegistry::defaultPath(), std::filesystem::path("/home/someone/.config/Quillpost/user.reg"));
    ::setenv("HOME", home.c_str(), 1);
    if (saved)
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}
