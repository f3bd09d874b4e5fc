/*
 * Checks loadSettings and saveSettings against real files in a temporary folder. A registry file
 * is written as text or by a save, loaded through a fresh UserRegistry, and the resulting
 * LoadResult is compared with what the file should mean. A table of cases covers loading: one full
 * key with a few values dropped or changed, and a function that checks the outcome. The remaining
 * tests save first and then look at the raw file, the stored types or a second load, with
 * attention to passwords, file permissions and data the settings do not own. The settings file and
 * the password key live in separate folders.
 */
#include "settings/Settings.h"

#include "Helpers.h"
#include "LegacyEncoder.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace settings;
using settingstest::cp;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Positions in these two lists are what entryIndex and languageIndex mean in the checks: "Home" is
// 1, and the Ukrainian name is 2.
const std::vector<std::string> kEntries = {"Office", "Home"};
const std::vector<std::string> kLanguages = {"(Default)", "English", cp("Українська")};

// A settings key holding every value, as name and the text after "=".
const std::vector<std::pair<std::string, std::string>> kFullKey = {
    {"Host", "\"smtp.example.com\""}, {"Port", "dword:0000024b"},     {"Security", "dword:00000002"},
    {"MailCount", "dword:00000002"},  {"Mail", "\"a@example.com\""},  {"Mail1", "\"b@example.com\""},
    {"MailSelect", "dword:00000001"}, {"Auth", "dword:00000001"},     {"ALogin", "\"user\""},
    {"Connect", "dword:00000001"},    {"Entry", "\"Home\""},          {"HangUp", "dword:00000000"},
    {"EnterLogin", "dword:00000001"}, {"Login", "\"dialer\""},        {"Block", "dword:00000000"},
    {"MaxRus", "dword:00000046"},     {"MaxLat", "dword:000000a0"},   {"Rus", "dword:00000001"},
    {"Help", "dword:00000000"},       {"SaveSent", "dword:00000000"}, {"Addr", "dword:00000001"},
    {"Group", "\"Friends\""},         {"Language", "\"00000419\""},   {"LanguageInterface", "\"English\""},
    {"WidthName", "dword:000000c8"},
};

using Values = std::map<std::string, std::string>;

// The full key without the names in `drop` and with `change` replacing or adding values.
std::string keyFile(const std::set<std::string>& drop, const Values& change = {}) {
    // The data strings are pasted in as they are, so callers must pass .reg syntax, with quotes
    // around text and a dword: or hex prefix for the rest.
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n";
    auto line = [&](const std::string& name, const std::string& data) { text += "\"" + name + "\"=" + data + "\r\n"; };
    // A name in change is left out here so that it appears once in the file. It therefore moves to
    // the end, behind the untouched values.
    for (const auto& [name, data] : kFullKey)
        if (!drop.count(name) && !change.count(name))
            line(name, data);
    // The map yields names in sorted order. Since drop is not consulted here, a name given in both
    // sets is still written.
    for (const auto& [name, data] : change)
        line(name, data);
    return text;
}

// GoogleTest builds a new fixture for each test, so tests start with an empty folder and cannot
// see each other's files. The helpers open the registry anew on each call, which makes a load
// after a save go through the disk instead of through values left in memory.
class SettingsFiles : public testing::Test {
protected:
    std::filesystem::path regFile() const { return dir_ / "config" / "user.reg"; }
    // A new protector is made for each load and save. Passwords saved through one can be read
    // through the next because both are given the same key path.
    PasswordProtector protector() const { return PasswordProtector(dir_ / "data" / "key"); }

    LoadResult loadText(const std::string& text) {
        // A test may call this before anything was saved, when the config folder does not exist
        // yet.
        std::filesystem::create_directories(regFile().parent_path());
        writeFile(regFile(), text);
        return loadFile();
    }
    LoadResult loadFile() {
        UserRegistry registry(regFile());
        registry.load();
        // The note is dereferenced only if the check fails, because GoogleTest evaluates the
        // streamed message just then. EXPECT is used because ASSERT cannot stand in a function
        // that returns a value.
        EXPECT_FALSE(registry.damageNote()) << *registry.damageNote();
        return loadSettings(registry, kEntries, kLanguages, protector());
    }
    void save(const Settings& s) {
        UserRegistry registry(regFile());
        // Loading before saving brings in what the file already holds, so that values and keys
        // unknown to Settings are still there afterwards.
        registry.load();
        // saveSettings writes the file itself; no separate registry.save() follows. Its result is
        // dropped here, so a test interested in a password error has to call it directly.
        saveSettings(registry, s, protector());
    }

    // The folder must outlive the registries and protectors the helpers create, which it does as a
    // member of the fixture.
    TempDir dir_;
};

struct LoadCase {
    // Becomes the test's name as it stands, so it may hold only letters, digits and underscores
    // and must differ from the other cases.
    const char* name;
    std::string file;
    // Checks run as a callback because each case looks at different fields. Fields that a case
    // leaves alone are not compared.
    std::function<void(const LoadResult&)> check;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// SettingsFiles already derives from testing::Test, so the parameter comes through
// WithParamInterface. TestWithParam would bring in a second Test base.
class Load : public SettingsFiles, public testing::WithParamInterface<LoadCase> {};

TEST_P(Load, GivesTheStoredValuesOrTheirFallbacks) {
    GetParam().check(loadText(GetParam().file));
}

// Shared by two situations that must look alike: a file without the settings key, and no file at
// all.
void expectFirstRunDefaults(const LoadResult& r) {
    const Settings& s = r.settings;
    EXPECT_FALSE(r.keyExists);
    // On a first run only the connection tab is asked for. This differs from a key that exists but
    // is empty, where both flags are set.
    EXPECT_TRUE(r.showConnectionTab);
    EXPECT_FALSE(r.showParametersTab);
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.port, 25);
    EXPECT_EQ(s.security, 1);
    EXPECT_TRUE(s.mails.empty());
    // With no addresses there is nothing to select, so the index is -1. As soon as one address is
    // loaded, a selection that is out of range becomes 0 instead.
    EXPECT_EQ(s.mailSelect, -1);
    EXPECT_FALSE(s.auth);
    EXPECT_FALSE(s.connect);
    EXPECT_EQ(r.entryIndex, -1);
    EXPECT_TRUE(s.hangUp);
    EXPECT_FALSE(s.enterLogin);
    EXPECT_TRUE(s.block);
    EXPECT_FALSE(s.rus);
    EXPECT_TRUE(s.help);
    EXPECT_TRUE(s.saveSent);
    EXPECT_FALSE(s.addr);
    // The held limits are one below the stored ones: the defaults of 70 and 160 are held as 69 and
    // 159.
    EXPECT_EQ(s.maxRusHeld, 69);
    EXPECT_EQ(s.maxLatHeld, 159);
    EXPECT_EQ(s.widthName, 169);
    EXPECT_EQ(r.languageIndex, 0);
    EXPECT_EQ(s.languageInterface, "(Default)");
    EXPECT_FALSE(r.applyKeyboardLayout);
    EXPECT_FALSE(s.many);
}

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// The short cases use hex numbers whose decimal values matter. Port 00011170 is 70000 and is cut
// to 32765, while ffffffff is taken as -1 and raised to 0. WidthName 14 is 20 and becomes 50; 190
// is 400 and becomes 300. Limits and widths thus differ in kind: a width out of range moves to the
// nearest bound, whereas MaxRus and MaxLat fall back to their defaults. For "many" it is enough
// that the value exists, whatever its type or data.
INSTANTIATE_TEST_SUITE_P(
    Settings, Load,
    testing::Values(
        LoadCase{"NoKeyGivesFirstRunDefaultsOnTheConnectionTab",
                 kHeader + "[HKEY_CURRENT_USER\\Software\\Mail]\r\n\"Host\"=\"x\"\r\n\"many\"=\"1\"\r\n",
                 expectFirstRunDefaults},
        LoadCase{"AnEmptyKeyIsNotTheFirstRun", kHeader + "[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n",
                 [](const LoadResult& r) {
                     // The key's presence alone ends the first-run state. The values missing from
                     // it are then counted as missing, which sets the parameters flag as well.
                     EXPECT_TRUE(r.keyExists);
                     EXPECT_TRUE(r.showConnectionTab);
                     EXPECT_TRUE(r.showParametersTab);
                 }},
        LoadCase{"EveryValueIsRead", keyFile({}),
                 [](const LoadResult& r) {
                     const Settings& s = r.settings;
                     EXPECT_TRUE(r.keyExists);
                     // Pace, both passwords and "many" are not in the full key, so this also shows
                     // that their absence raises neither flag.
                     EXPECT_FALSE(r.showConnectionTab);
                     EXPECT_FALSE(r.showParametersTab);
                     EXPECT_EQ(s.host, "smtp.example.com");
                     // 0x24b is 587.
                     EXPECT_EQ(s.port, 587);
                     EXPECT_EQ(s.security, 2);
                     EXPECT_EQ(s.mails, (std::vector<std::string>{"a@example.com", "b@example.com"}));
                     EXPECT_EQ(s.mailSelect, 1);
                     EXPECT_TRUE(s.auth);
                     EXPECT_EQ(s.aLogin, "user");
                     EXPECT_EQ(s.aPassword, "");
                     EXPECT_TRUE(s.connect);
                     // The stored name is looked up in kEntries, where "Home" is the second item.
                     EXPECT_EQ(r.entryIndex, 1);
                     EXPECT_EQ(s.entry, "Home");
                     EXPECT_FALSE(s.hangUp);
                     EXPECT_TRUE(s.enterLogin);
                     EXPECT_EQ(s.login, "dialer");
                     EXPECT_FALSE(s.block);
                     // 0x46 is 70 and 0xa0 is 160; both are held one lower.
                     EXPECT_EQ(s.maxRusHeld, 69);
                     EXPECT_EQ(s.maxLatHeld, 159);
                     EXPECT_TRUE(s.rus);
                     EXPECT_FALSE(s.help);
                     EXPECT_FALSE(s.saveSent);
                     EXPECT_TRUE(s.addr);
                     EXPECT_EQ(s.group, "Friends");
                     EXPECT_EQ(s.keyboardLayout, "00000419");
                     EXPECT_TRUE(r.applyKeyboardLayout);
                     EXPECT_EQ(r.languageIndex, 1);
                     EXPECT_EQ(s.languageInterface, "English");
                     EXPECT_EQ(s.widthName, 200);
                     EXPECT_FALSE(s.many);
                 }},
        LoadCase{"AllButRusOpensOnTheParametersTab", keyFile({"Rus"}),
                 [](const LoadResult& r) {
                     // Rus belongs to the parameters flag alone, as Host does to the connection
                     // flag in the next case.
                     EXPECT_TRUE(r.showParametersTab);
                     EXPECT_FALSE(r.showConnectionTab);
                     EXPECT_FALSE(r.settings.rus);
                 }},
        LoadCase{"AllButHostAndRusOpensOnTheConnectionTab", keyFile({"Host", "Rus"}),
                 [](const LoadResult& r) {
                     EXPECT_TRUE(r.showConnectionTab);
                     EXPECT_TRUE(r.showParametersTab);
                     EXPECT_EQ(r.settings.host, "");
                 }},
        LoadCase{"AnEmptyHostBringsNoTabForward", keyFile({}, {{"Host", "\"\""}}),
                 [](const LoadResult& r) {
                     // The flag asks whether a readable value is stored, not whether it has
                     // content. An empty string is a stored value, so the tab stays back.
                     EXPECT_EQ(r.settings.host, "");
                     EXPECT_FALSE(r.showConnectionTab);
                 }},
        LoadCase{"EachBasicValueMissingSetsItsFlag", keyFile({"Port"}),
                 [](const LoadResult& r) {
                     EXPECT_TRUE(r.showConnectionTab);
                     EXPECT_EQ(r.settings.port, 25);
                 }},
        LoadCase{"AMissingSaveSentSetsTheParametersFlag", keyFile({"SaveSent", "Help", "Block"}),
                 [](const LoadResult& r) {
                     // The full key stores these three as 0. Reading them as true therefore proves
                     // that the fallbacks are used.
                     EXPECT_TRUE(r.showParametersTab);
                     EXPECT_TRUE(r.settings.saveSent);
                     EXPECT_TRUE(r.settings.help);
                     EXPECT_TRUE(r.settings.block);
                 }},
        LoadCase{"AddressesAreReadUpToMailCountSkippingGaps",
                 keyFile({"Mail1"}, {{"MailCount", "dword:00000003"},
                                     {"Mail", "\"first@x\""},
                                     {"Mail2", "\"third@x\""},
                                     {"Mail3", "\"beyond@x\""},
                                     {"MailSelect", "dword:00000005"}}),
                 [](const LoadResult& r) {
                     // A count of 3 covers Mail, Mail1 and Mail2. Mail1 is absent and leaves no
                     // empty slot, so the third address moves up to index 1. Mail3 is stored but
                     // lies outside the count.
                     EXPECT_EQ(r.settings.mails, (std::vector<std::string>{"first@x", "third@x"}));
                     // The stored selection of 5 is past the end of the two addresses that were
                     // loaded, so the first one is taken.
                     EXPECT_EQ(r.settings.mailSelect, 0);
                 }},
        LoadCase{"MailCountThreeWithoutMail2LoadsTwo",
                 keyFile({}, {{"MailCount", "dword:00000003"}, {"MailSelect", "dword:00000005"}}),
                 [](const LoadResult& r) {
                     EXPECT_EQ(r.settings.mails, (std::vector<std::string>{"a@example.com", "b@example.com"}));
                     EXPECT_EQ(r.settings.mailSelect, 0);
                     EXPECT_FALSE(r.showConnectionTab);
                 }},
        LoadCase{"MailCountZeroIgnoresMail", keyFile({"Mail1"}, {{"MailCount", "dword:00000000"}}),
                 [](const LoadResult& r) {
                     // A readable count of zero is an answer, not a missing value. The fallback to
                     // Mail must not step in, although Mail is still stored.
                     EXPECT_TRUE(r.settings.mails.empty());
                     // The stored selection of 1 is ignored since the list is empty.
                     EXPECT_EQ(r.settings.mailSelect, -1);
                     EXPECT_TRUE(r.showConnectionTab);
                 }},
        LoadCase{"AHugeMailCountReadsWhatIsThere", keyFile({}, {{"MailCount", "dword:7fffffff"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.mails.size(), 2u); }},
        LoadCase{"ANegativeMailSelectSelectsTheFirst", keyFile({}, {{"MailSelect", "dword:fffffffd"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.mailSelect, 0); }},
        LoadCase{"TheLegacyMailIsTheOnlyAddress", keyFile({"MailCount", "Mail1"}),
                 [](const LoadResult& r) {
                     // Without a count, Mail is read by itself as the single address.
                     EXPECT_EQ(r.settings.mails, std::vector<std::string>{"a@example.com"});
                     // The full key stores a selection of 1, which is out of range for one
                     // address.
                     EXPECT_EQ(r.settings.mailSelect, 0);
                     EXPECT_FALSE(r.showConnectionTab);
                 }},
        LoadCase{"AnUnreadableMailCountFallsBackToTheLegacyMail", keyFile({}, {{"MailCount", "\"2\""}}),
                 [](const LoadResult& r) {
                     // The count is text instead of a number and is treated as missing. Mail1 is
                     // still in the file but is not read, because the fallback looks at Mail
                     // alone.
                     EXPECT_EQ(r.settings.mails, std::vector<std::string>{"a@example.com"});
                 }},
        LoadCase{"AnUnreadableLegacyMailLeavesNoAddress", keyFile({"MailCount"}, {{"Mail", "dword:00000001"}}),
                 [](const LoadResult& r) {
                     // The fallback needs a string. With the number stored here no address is
                     // left, and the connection tab is asked for.
                     EXPECT_TRUE(r.settings.mails.empty());
                     EXPECT_TRUE(r.showConnectionTab);
                 }},
        LoadCase{"AnUnreadableAddressIsSkipped", keyFile({}, {{"Mail", "hex:61,62"}}),
                 [](const LoadResult& r) {
                     // hex: marks binary data, so Mail is passed over even though its bytes would
                     // spell letters. Mail1 then stands at index 0, and the stored selection of 1
                     // no longer fits.
                     EXPECT_EQ(r.settings.mails, std::vector<std::string>{"b@example.com"});
                     EXPECT_EQ(r.settings.mailSelect, 0);
                 }},
        LoadCase{"PortIsClampedTo32765", keyFile({}, {{"Port", "dword:00011170"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.port, 32765); }},
        LoadCase{"ANegativePortIsClampedTo0", keyFile({}, {{"Port", "dword:ffffffff"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.port, 0); }},
        LoadCase{"WidthName20Gives50", keyFile({}, {{"WidthName", "dword:00000014"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.widthName, 50); }},
        LoadCase{"WidthName400Gives300", keyFile({}, {{"WidthName", "dword:00000190"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.widthName, 300); }},
        LoadCase{"AMissingWidthNameGives169", keyFile({"WidthName"}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.widthName, 169); }},
        LoadCase{"LimitsOutsideTheirRangeGiveTheDefaults",
                 keyFile({}, {{"MaxRus", "dword:00000000"}, {"MaxLat", "dword:00009c40"}}),
                 [](const LoadResult& r) {
                     // Zero is below the range and 0x9c40, which is 40000, is above it. Both
                     // limits return to their defaults and are held as 69 and 159 instead of being
                     // moved to the nearest bound.
                     EXPECT_EQ(r.settings.maxRusHeld, 69);
                     EXPECT_EQ(r.settings.maxLatHeld, 159);
                 }},
        LoadCase{"TheLargestLimitsAreHeld", keyFile({}, {{"MaxRus", "dword:00008000"}, {"MaxLat", "dword:00000001"}}),
                 [](const LoadResult& r) {
                     // 0x8000 is 32768 and is held as 32767. The stored 1 is held as 0, which is a
                     // valid held value and not a sign of a missing limit.
                     EXPECT_EQ(r.settings.maxRusHeld, 32767);
                     EXPECT_EQ(r.settings.maxLatHeld, 0);
                 }},
        LoadCase{"AMissingMaxLatGives160", keyFile({"MaxLat"}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.maxLatHeld, 159); }},
        LoadCase{"AStaleEntryAndLanguageSelectNothing",
                 keyFile({}, {{"Entry", "\"Gone\""}, {"LanguageInterface", "\"Deutsch\""}}),
                 [](const LoadResult& r) {
                     EXPECT_EQ(r.entryIndex, -1);
                     // The text is cleared together with the index, so the name that was not found
                     // does not stay in the settings.
                     EXPECT_EQ(r.settings.entry, "");
                     // A stored name that is not in the list gives -1, while a missing or wrongly
                     // typed one gives 0, the default language.
                     EXPECT_EQ(r.languageIndex, -1);
                     EXPECT_EQ(r.settings.languageInterface, "");
                 }},
        LoadCase{"EntryAndLanguageCompareExactly",
                 keyFile({}, {{"Entry", "\"home\""}, {"LanguageInterface", "\"english\""}}),
                 [](const LoadResult& r) {
                     // Names in the data must match in case. Value names are looser: "Many" is
                     // accepted for "many" in a later case.
                     EXPECT_EQ(r.entryIndex, -1);
                     EXPECT_EQ(r.languageIndex, -1);
                 }},
        LoadCase{"ACyrillicLanguageIsFound", keyFile({}, {{"LanguageInterface", "\"Українська\""}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.languageIndex, 2); }},
        LoadCase{"AMissingLanguageSelectsDefault", keyFile({"LanguageInterface"}),
                 [](const LoadResult& r) {
                     // Index and text have to agree, so the fallback also puts the list's first
                     // name into the settings.
                     EXPECT_EQ(r.languageIndex, 0);
                     EXPECT_EQ(r.settings.languageInterface, "(Default)");
                 }},
        LoadCase{"AnUnreadableLanguageSelectsDefault", keyFile({}, {{"LanguageInterface", "dword:00000001"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.languageIndex, 0); }},
        LoadCase{"WrongTypesCountAsMissingWithTheirFlags",
                 keyFile({}, {{"Host", "dword:00000001"}, {"Rus", "\"1\""}, {"Auth", "\"1\""}, {"WidthName", "\"5\""}}),
                 [](const LoadResult& r) {
                     // No conversion between types takes place. The text "1" does not switch Rus
                     // or Auth on, and the text "5" does not become a width; it would have been
                     // raised to 50, but the default 169 is used.
                     EXPECT_EQ(r.settings.host, "");
                     EXPECT_TRUE(r.showConnectionTab);
                     EXPECT_TRUE(r.showParametersTab);
                     EXPECT_FALSE(r.settings.rus);
                     EXPECT_FALSE(r.settings.auth);
                     EXPECT_EQ(r.settings.widthName, 169);
                 }},
        LoadCase{"AWrongTypedPortIsMissing", keyFile({}, {{"Port", "hex:19,00,00,00"}}),
                 [](const LoadResult& r) {
                     // The bytes 19,00,00,00 would be 25 as a little-endian number, the same as
                     // the default. The tab flag below is what shows that the value was counted as
                     // missing.
                     EXPECT_EQ(r.settings.port, 25);
                     EXPECT_TRUE(r.showConnectionTab);
                 }},
        LoadCase{"AnyNumberIsOnForABoolean", keyFile({}, {{"HangUp", "dword:00000007"}}),
                 [](const LoadResult& r) { EXPECT_TRUE(r.settings.hangUp); }},
        LoadCase{"AMissingHangUpIsOn", keyFile({"HangUp"}), [](const LoadResult& r) { EXPECT_TRUE(r.settings.hangUp); }},
        LoadCase{"SecurityOutsideItsRangeGivesOne", keyFile({}, {{"Security", "dword:00000004"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.security, 1); }},
        LoadCase{"APaceOutsideItsRangeMeansNoLimit", keyFile({}, {{"Pace", "dword:ffffffff"}}),
                 [](const LoadResult& r) { EXPECT_EQ(r.settings.pace, 0); }},
        LoadCase{"AMissingSecurityGivesOne", keyFile({"Security"}),
                 [](const LoadResult& r) {
                     EXPECT_EQ(r.settings.security, 1);
                     // Unlike Port, a missing Security falls back without asking for the
                     // connection tab.
                     EXPECT_FALSE(r.showConnectionTab);
                 }},
        LoadCase{"ALayoutOfNineCharactersIsNotApplied", keyFile({}, {{"Language", "\"000004190\""}}),
                 [](const LoadResult& r) { EXPECT_FALSE(r.applyKeyboardLayout); }},
        LoadCase{"AMissingLayoutIsNotApplied", keyFile({"Language"}),
                 [](const LoadResult& r) { EXPECT_FALSE(r.applyKeyboardLayout); }},
        LoadCase{"ManyAsAString", keyFile({}, {{"many", "\"\""}}),
                 [](const LoadResult& r) { EXPECT_TRUE(r.settings.many); }},
        LoadCase{"ManyAsADword", keyFile({}, {{"Many", "dword:00000000"}}),
                 [](const LoadResult& r) { EXPECT_TRUE(r.settings.many); }},
        LoadCase{"ManyAsHex", keyFile({}, {{"many", "hex:"}}),
                 [](const LoadResult& r) { EXPECT_TRUE(r.settings.many); }},
        LoadCase{"ManyAsExpandableText", keyFile({}, {{"many", "hex(2):00,00"}}),
                 [](const LoadResult& r) { EXPECT_TRUE(r.settings.many); }},
        LoadCase{"ANonsensePasswordLoadsEmpty",
                 keyFile({}, {{"APassword", "hex:01,02,03"}, {"Password", "dword:00000001"}}),
                 [](const LoadResult& r) {
                     // Three bytes that are no protected password, and a number where a password
                     // belongs, both load as empty. The load goes on and does not report failure
                     // by throwing.
                     EXPECT_EQ(r.settings.aPassword, "");
                     EXPECT_EQ(r.settings.password, "");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFiles, NoFileAtAllGivesFirstRunDefaults) {
    expectFirstRunDefaults(loadFile());
}

// Lists value names in file order from the settings key to the end of the text. It does not stop
// at the next key, so the settings key must be the last one. Names containing an escaped quote
// would be cut short.
std::vector<std::string> valueNamesInFile(const std::string& text) {
    std::vector<std::string> names;
    // If the key is absent the search below starts at npos and finds nothing, so the result is an
    // empty list.
    const auto key = text.find("[HKEY_CURRENT_USER\\Software\\Quillpost]");
    // A name is recognised by a line break followed by a quote. Continuing from at + 2 skips that
    // line break and still finds the next one.
    for (std::size_t at = text.find("\r\n\"", key); at != std::string::npos; at = text.find("\r\n\"", at + 2)) {
        const auto end = text.find('"', at + 3);
        // The line break and the quote take three characters. For \r\n"Host" found at 0, the name
        // starts at 3, the closing quote is at 7 and the length is 4.
        names.push_back(text.substr(at + 3, end - at - 3));
    }
    return names;
}

TEST_F(SettingsFiles, SaveWritesEveryValueInItsOrder) {
    Settings s;
    s.mails = {"a@x", "b@x", "c@x"};
    s.mailSelect = 2;
    // Set on purpose although the name is missing from the expected list: a save does not write
    // it.
    s.many = true;
    save(s);
    // The number of address values follows the list: three addresses give Mail, Mail1 and Mail2.
    // The comparison is on the whole sequence, so an added, lost or moved value fails the test.
    const std::vector<std::string> expected = {
        "Host",      "Port",       "Security",    "Pace",          "Mail",      "Mail1",    "Mail2",
        "MailCount", "MailSelect", "Auth",        "ALogin",        "APassword", "Connect",  "Entry",
        "HangUp",    "EnterLogin", "Login",       "Password",      "Block",     "Rus",      "Help",
        "SaveSent",  "Addr",       "MaxRus",      "MaxLat",        "Group",     "Language", "LanguageInterface",
        "WidthName", "Draft",      "DraftNomber", "DraftOperator", "DraftName"};
    EXPECT_EQ(valueNamesInFile(testutil::readSettingsText(regFile())), expected);
    EXPECT_EQ(settingstest::permissions(regFile()), 0600u);
}

TEST_F(SettingsFiles, SavedValuesLoadBackWithTheirTypes) {
    // The values chosen here differ from the first-run ones. A value that got lost on the way
    // would load as its default and fail the comparison below.
    Settings s;
    s.host = cp("почта.example");
    s.port = 465;
    s.security = 3;
    s.pace = 30;
    s.mails = {"a@x", cp("б@x")};
    s.mailSelect = 1;
    s.auth = true;
    s.aLogin = "me";
    s.aPassword = "smtp-secret";
    s.connect = true;
    s.entry = "Office";
    s.hangUp = false;
    s.enterLogin = true;
    s.login = "dialer";
    s.password = cp("дозвон");
    s.block = false;
    s.maxRusHeld = 66;
    s.maxLatHeld = 150;
    s.rus = true;
    s.help = false;
    s.saveSent = false;
    s.addr = true;
    s.group = cp("Друзья");
    s.keyboardLayout = "00000422";
    s.languageInterface = cp("Українська");
    s.widthName = 250;
    save(s);

    // Reads the registry directly, past loadSettings, because the stored type is what counts here.
    // A wrongly typed value would be treated as missing on the next load.
    UserRegistry registry(regFile());
    registry.load();
    EXPECT_EQ(registry.valueType(kSettingsKey, "Port"), ValueType::Dword);
    EXPECT_EQ(registry.valueType(kSettingsKey, "Rus"), ValueType::Dword);
    EXPECT_EQ(registry.readDword(kSettingsKey, "Rus"), 1u);
    // The held 66 is stored as 67.
    EXPECT_EQ(registry.readDword(kSettingsKey, "MaxRus"), 67u);
    EXPECT_EQ(registry.valueType(kSettingsKey, "APassword"), ValueType::Binary);
    EXPECT_EQ(registry.valueType(kSettingsKey, "Password"), ValueType::Binary);
    // s.many was left alone, and nothing under that name may appear, since mere presence would
    // switch it on.
    EXPECT_FALSE(registry.valueExists(kSettingsKey, "many"));

    const LoadResult r = loadFile();
    const Settings& l = r.settings;
    EXPECT_FALSE(r.showConnectionTab);
    EXPECT_FALSE(r.showParametersTab);
    EXPECT_EQ(l.host, s.host);
    EXPECT_EQ(l.port, 465);
    EXPECT_EQ(l.security, 3);
    EXPECT_EQ(l.pace, 30);
    EXPECT_EQ(l.mails, s.mails);
    EXPECT_EQ(l.mailSelect, 1);
    EXPECT_EQ(l.aPassword, "smtp-secret");
    EXPECT_EQ(l.password, cp("дозвон"));
    // Index 0 comes from finding the stored "Office" in kEntries; the index itself is not a field
    // that was saved.
    EXPECT_EQ(r.entryIndex, 0);
    EXPECT_EQ(l.maxRusHeld, 66);
    EXPECT_EQ(l.maxLatHeld, 150);
    EXPECT_EQ(l.group, s.group);
    EXPECT_EQ(l.keyboardLayout, "00000422");
    EXPECT_EQ(r.languageIndex, 2);
    EXPECT_EQ(l.widthName, 250);
    EXPECT_FALSE(l.hangUp);
    EXPECT_TRUE(l.enterLogin);
}

TEST_F(SettingsFiles, MaxRus70IsHeldAs69AndWrittenBackAs70) {
    const LoadResult r = loadText(keyFile({}));
    EXPECT_EQ(r.settings.maxRusHeld, 69);
    // The loaded settings are saved unchanged. If the load took one off and the save did not add
    // it back, the limits would shrink by one with each cycle.
    save(r.settings);
    const std::string text = testutil::readSettingsText(regFile());
    // Searching with the line end included pins the whole value, not just its beginning.
    EXPECT_NE(text.find("\"MaxRus\"=dword:00000046\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"MaxLat\"=dword:000000a0\r\n"), std::string::npos);
}

TEST_F(SettingsFiles, AStaleLanguageIsWrittenBackEmpty) {
    const LoadResult r = loadText(keyFile({}, {{"LanguageInterface", "\"Deutsch\""}, {"Entry", "\"Gone\""}}));
    // The load cleared both names because they were not in the lists, so the save replaces the
    // stale text with an empty string. The values themselves stay in the file.
    save(r.settings);
    const std::string text = testutil::readSettingsText(regFile());
    EXPECT_NE(text.find("\"LanguageInterface\"=\"\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"Entry\"=\"\"\r\n"), std::string::npos);
}

TEST_F(SettingsFiles, AShorterAddressListLeavesTheOldValuesUnread) {
    Settings s;
    s.mails = {"1@x", "2@x", "3@x", "4@x"};
    s.mailSelect = 3;
    save(s);
    // The second save has fewer addresses and overwrites just Mail and Mail1, along with the
    // count.
    s.mails = {"1@x", "2@x"};
    s.mailSelect = 1;
    save(s);
    UserRegistry registry(regFile());
    registry.load();
    // Saving does not remove surplus addresses. MailCount alone keeps them out of the next load,
    // so the count has to be written correctly whenever the list gets shorter.
    EXPECT_EQ(registry.readString(kSettingsKey, "Mail3"), "4@x");
    EXPECT_EQ(loadFile().settings.mails, (std::vector<std::string>{"1@x", "2@x"}));
}

TEST_F(SettingsFiles, LegacyPasswordsAreDecodedAndReplacedByTheProtectedForm) {
    const std::string smtp = cp("Пароль-1");
    const std::string dial = "dial up!";
    // The two kinds are passed separately for encoding, and the load has to use the matching kind
    // for each value.
    const std::string smtpStored = settingstest::encodeLegacyPassword(smtp, LegacyPasswordKind::SmtpPassword);
    const std::string dialStored = settingstest::encodeLegacyPassword(dial, LegacyPasswordKind::DialUpPassword);
    // Called for the file it writes; the result is not needed. The older passwords are then added
    // as strings through the registry.
    loadText(keyFile({}));
    UserRegistry legacy(regFile());
    legacy.load();
    legacy.writeString(kSettingsKey, "APassword", smtpStored);
    legacy.writeString(kSettingsKey, "Password", dialStored);
    // loadFile opens its own registry on the file, so the two strings have to be on disk before it
    // runs.
    legacy.save();

    const LoadResult r = loadFile();
    EXPECT_EQ(r.settings.aPassword, smtp);
    EXPECT_EQ(r.settings.password, dial);
    save(r.settings);

    // After one save the strings have been replaced by binary values under the same names. The
    // stored type thus tells the protected form from the older one.
    UserRegistry registry(regFile());
    registry.load();
    EXPECT_EQ(registry.valueType(kSettingsKey, "APassword"), ValueType::Binary);
    EXPECT_EQ(registry.valueType(kSettingsKey, "Password"), ValueType::Binary);
    const auto bytes = registry.readBinary(kSettingsKey, "Password");
    ASSERT_TRUE(bytes);
    // Unprotecting the bytes directly shows that they hold the password itself and not the older
    // encoded string wrapped once more.
    EXPECT_EQ(protector().unprotect(*bytes), dial);
    // The raw bytes are never taken for the older form.
    EXPECT_NE(decodeLegacyPassword(std::string(bytes->begin(), bytes->end()), LegacyPasswordKind::DialUpPassword),
              dial);
    // The first load took the path for older strings. This one goes through the protected form and
    // must give the same passwords.
    const LoadResult again = loadFile();
    EXPECT_EQ(again.settings.aPassword, smtp);
    EXPECT_EQ(again.settings.password, dial);
}

std::string utf16le(const std::string& utf8) {
    std::string out;
    // Each char is widened to one unit and followed by a zero byte, so "Tr" becomes 54 00 72 00.
    // This equals UTF-16LE only for ASCII, which is why the Cyrillic password is not passed here.
    for (char32_t c : std::u32string(utf8.begin(), utf8.end())) { // ASCII only
        out += static_cast<char>(c);
        out += '\0';
    }
    return out;
}

std::string hexList(const std::string& bytes) {
    std::string out;
    // Two digits, the comma and the terminating zero fill the four chars exactly.
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x,", b);
        out += buf;
    }
    // Removes the last comma, so "Tr" gives "54,72". The input must not be empty, because pop_back
    // on an empty string is undefined.
    out.pop_back();
    return out;
}

TEST_F(SettingsFiles, PasswordsNeverAppearInTheSavedFile) {
    Settings s;
    s.aPassword = "Tr0ub4dor&3";
    s.password = cp("Секретный пароль");
    save(s);
    // The second save starts from passwords that were decoded by a load, so both ways of reaching
    // the file are covered.
    save(loadFile().settings);
    const std::string text = testutil::readSettingsText(regFile());
    // These are the shapes in which a password could be recognised in the file: as text, as UTF-16
    // bytes, as a hex list the way binary values are written, and in the older encoding. The
    // Cyrillic one is tried both as held in memory and converted to UTF-8.
    const std::string forms[] = {
        s.aPassword,
        utf16le(s.aPassword),
        hexList(s.aPassword),
        s.password,
        codepage::cp1251ToUtf8(s.password),
        hexList(s.password),
        hexList(codepage::cp1251ToUtf8(s.password)),
        settingstest::encodeLegacyPassword(s.password, LegacyPasswordKind::DialUpPassword),
    };
    for (const std::string& form : forms)
        EXPECT_EQ(text.find(form), std::string::npos) << form;
    // The key must stay in its own file. Stored next to the protected passwords, it would let
    // whoever has the settings file read them.
    const std::string key = readFile(dir_ / "data" / "key");
    EXPECT_EQ(text.find(key), std::string::npos);
}

TEST_F(SettingsFiles, SavingKeepsOtherKeysAndForeignValues) {
    // A key of another program, with an expandable string among its values. The save must return
    // this block exactly, including the type and the order of its values.
    const std::string foreign =
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\r\n"
        "\"SMTP Server\"=\"smtp.mail.example\"\r\n"
        "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n";
    // Extra lies inside the settings key itself but is no setting. It checks that a save changes
    // the values it knows one by one and does not rebuild the key.
    loadText(keyFile({}, {{"Extra", "hex(7):61,00,00,00,00,00"}}) + "\r\n" + foreign);
    Settings s;
    s.host = "changed";
    save(s);
    const std::string text = testutil::readSettingsText(regFile());
    EXPECT_NE(text.find(foreign), std::string::npos) << text;
    EXPECT_NE(text.find("\"Extra\"=hex(7):61,00,00,00,00,00\r\n"), std::string::npos);
    // Shows that the save did take place; otherwise an untouched file would pass the two checks
    // above.
    EXPECT_NE(text.find("\"Host\"=\"changed\""), std::string::npos);
}

TEST_F(SettingsFiles, KeyFilesAreOnlyForTheUser) {
    Settings s;
    s.aPassword = "x";
    // Nothing in this test creates the folders first, so the permissions checked below are those
    // the save gives to what it makes.
    save(s);
    EXPECT_EQ(settingstest::permissions(dir_ / "data" / "key"), 0600u);
    EXPECT_EQ(settingstest::permissions(dir_ / "data"), 0700u);
    EXPECT_EQ(settingstest::permissions(regFile()), 0600u);
    EXPECT_EQ(settingstest::permissions(regFile().parent_path()), 0700u);
}

} // namespace

// A key that cannot be made costs the passwords only: every other value is written, the
// passwords stored before stay, and the reason names the key and what the system said.
TEST_F(SettingsFiles, AKeyThatCannotBeMadeLeavesThePasswordsAndSavesTheRest) {
    // A normal save comes first, so that there are protected passwords which the failing save
    // could damage.
    Settings s;
    s.aPassword = "old-smtp";
    s.password = "old-dial";
    save(s);
    UserRegistry before(regFile());
    before.load();
    const auto oldSmtp = before.readBinary(kSettingsKey, "APassword");
    const auto oldDial = before.readBinary(kSettingsKey, "Password");
    // Both must be present. Otherwise the comparisons at the end could succeed by finding two
    // empty results equal.
    ASSERT_TRUE(oldSmtp && oldDial);

    // A plain file stands where a folder is needed, so the path below it cannot be created. The
    // system then answers with "Not a directory", which the message is checked for.
    writeFile(dir_.path() / "blocked", "a file where the key's folder should be");
    const PasswordProtector blocked(dir_.path() / "blocked" / "key");
    s.host = "smtp.example.net";
    s.maxLatHeld = 99;
    // Only this password changes; s.password keeps its old text. Neither stored value may be
    // rewritten.
    s.aPassword = "new-smtp";
    // The save helper is not used because this call needs the blocked protector and its result.
    UserRegistry registry(regFile());
    registry.load();
    const SaveResult saved = saveSettings(registry, s, blocked);
    EXPECT_NE(saved.passwordError.find((dir_.path() / "blocked" / "key").string()), std::string::npos)
        << saved.passwordError;
    EXPECT_NE(saved.passwordError.find("Not a directory"), std::string::npos) << saved.passwordError;
    // A key that cannot be made is to be told apart from one that exists but is damaged.
    EXPECT_EQ(saved.passwordError.find("damaged"), std::string::npos) << saved.passwordError;

    // This load uses the fixture's usual protector, whose key is intact, so the old passwords can
    // still be read.
    const LoadResult r = loadFile();
    EXPECT_EQ(r.settings.host, "smtp.example.net");
    EXPECT_EQ(r.settings.maxLatHeld, 99);
    UserRegistry after(regFile());
    after.load();
    // Comparing the stored bytes is stricter than comparing passwords: it shows that the values
    // were left alone and not protected anew.
    EXPECT_EQ(after.readBinary(kSettingsKey, "APassword"), oldSmtp);
    EXPECT_EQ(after.readBinary(kSettingsKey, "Password"), oldDial);
    // The old password comes back, not "new-smtp", although host and limit from the same save were
    // written.
    EXPECT_EQ(r.settings.aPassword, "old-smtp");
}
