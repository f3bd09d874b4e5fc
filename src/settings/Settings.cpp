/*
 * Loads the program's settings from one registry key into a Settings struct and writes them back.
 * On loading, Reader turns a missing value into nullopt, loadSettings picks the fallback for it,
 * and the absence of certain values decides which tab comes forward. On saving, the values go out
 * under the same names and the registry is saved at the end. Stored forms differ from held ones in
 * places, such as limits one higher and address names one lower than their position, so both
 * directions must change together.
 */
#include "settings/Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace settings {

namespace {

constexpr std::string_view kKey = kSettingsKey;

// The k-th sender address (from 1) is stored as "Mail", "Mail1", "Mail2", ...
std::string mailValueName(std::size_t k) {
    return k == 1 ? std::string("Mail") : "Mail" + std::to_string(k - 1);
}

// The position k of an address value name, or 0 for any other name.
std::uint64_t mailPosition(std::string_view name) {
    // Only the name's characters are lowered, so the literal must stay in lower case. "MAIL3"
    // matches and gives position 4.
    if (name.size() < 4 || !std::equal(name.begin(), name.begin() + 4, "mail",
                                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
        return 0;
    const std::string_view digits = name.substr(4);
    if (digits.empty())
        return 1;
    // "Mail0" and "Mail01" are names mailValueName never makes, so they are no addresses. The cap
    // on digits keeps the number far below the 64-bit limit, so n + 1 cannot overflow.
    if (digits.front() == '0' || digits.size() > 12)
        return 0;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Parsing must use up the whole rest of the name. This turns away "MailCount" and
    // "MailSelect", which share the prefix, as well as "Mail1x".
    if (ec != std::errc() || end != digits.data() + digits.size())
        return 0;
    return n + 1;
}

// Typed access to the values of the settings key. It keeps a reference, so the registry must
// outlive it.
class Reader {
public:
    explicit Reader(const UserRegistry& registry) : registry_(registry) {}

    std::optional<std::string> string(std::string_view name) const { return registry_.readString(kKey, name); }
    std::optional<std::int32_t> integer(std::string_view name) const {
        // The stored 32 bits are taken as signed, so 0xFFFFFFFF reads as -1.
        if (auto n = registry_.readDword(kKey, name))
            return static_cast<std::int32_t>(*n);
        return std::nullopt;
    }
    std::optional<bool> boolean(std::string_view name) const {
        if (auto n = registry_.readDword(kKey, name))
            return *n != 0;
        return std::nullopt;
    }

    // The sender addresses stored at positions 1..count, in order. Taken from the names
    // present rather than by counting up to count, which may be any 32-bit number.
    std::vector<std::string> addresses(std::int32_t count) const {
        std::vector<std::pair<std::uint64_t, std::string>> found;
        for (const std::string& name : registry_.valueNames(kKey)) {
            const std::uint64_t k = mailPosition(name);
            // A negative count is raised to 0 before the cast; otherwise -1 would become a huge
            // unsigned limit and let in every position. With a count of 2, "Mail" and "Mail1" pass
            // while "Mail2", at position 3, does not.
            if (k >= 1 && k <= static_cast<std::uint64_t>(std::max(count, 0)))
                if (auto address = string(mailValueName(k)))
                    found.emplace_back(k, std::move(*address));
        }
        // Puts the addresses in position order whatever order the names were listed in. A position
        // with no readable string is left out, and the later addresses move up.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> list;
        for (auto& [k, address] : found)
            list.push_back(std::move(address));
        return list;
    }

    // A protected value is unprotected, a string in the older scrambled form decoded;
    // anything else loads as no password.
    std::string password(std::string_view name, LegacyPasswordKind kind, const PasswordProtector& protector) const {
        // A binary value settles the matter: when it cannot be unprotected the password is empty,
        // and the string form is not tried.
        if (auto bytes = registry_.readBinary(kKey, name))
            return protector.unprotect(*bytes).value_or(std::string());
        if (auto stored = string(name))
            return decodeLegacyPassword(*stored, kind).value_or(std::string());
        return {};
    }

private:
    const UserRegistry& registry_;
};

int indexOf(const std::vector<std::string>& items, const std::string& text) {
    const auto it = std::find(items.begin(), items.end(), text);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// A stored limit outside 1..32768 cannot be held in 16 bits less one; it gives the default.
std::int16_t heldLimit(std::optional<std::int32_t> stored, std::int16_t fallback) {
    // The upper bound 32768 is held as 32767, the largest std::int16_t, and a 0 would be held as
    // -1.
    if (!stored || *stored < 1 || *stored > 32768)
        return fallback;
    return static_cast<std::int16_t>(*stored - 1);
}

} // namespace

LoadResult loadSettings(const UserRegistry& registry, const std::vector<std::string>& entries,
                        const std::vector<std::string>& languageItems, const PasswordProtector& protector) {
    LoadResult result;
    Settings& s = result.settings;
    // Without the key nothing is read: the defaults of Settings stand, and only the connection tab
    // is asked for.
    if (!registry.keyExists(kKey)) {
        result.showConnectionTab = true;
        result.languageIndex = languageItems.empty() ? -1 : 0;
        if (!languageItems.empty())
            s.languageInterface = languageItems.front();
        return result;
    }
    result.keyExists = true;
    const Reader read(registry);
    // Both flags gather over the whole load and reach the result at the end, so one missing value
    // is enough to bring a tab forward.
    bool connectionFlag = false;
    bool parametersFlag = false;

    if (auto host = read.string("Host"))
        s.host = *host;
    else
        connectionFlag = true;

    // A port out of range is pulled to the nearest bound, so 70000 loads as 32765. Security and
    // Pace below instead ignore such a number and keep their defaults.
    if (auto port = read.integer("Port"))
        s.port = std::clamp<std::int32_t>(*port, 0, 32765);
    else
        connectionFlag = true;

    if (auto security = read.integer("Security"); security && *security >= 0 && *security <= 3)
        s.security = *security;

    if (auto pace = read.integer("Pace"); pace && *pace >= 0 && *pace <= kMaxPace)
        s.pace = static_cast<int>(*pace);

    // The presence of MailCount alone decides how addresses are read: a stored 0 gives an empty
    // list even when "Mail" exists. Without the count, "Mail" is the whole list.
    if (auto count = read.integer("MailCount")) {
        s.mails = read.addresses(*count);
        if (!s.mails.empty()) {
            const auto select = read.integer("MailSelect");
            // Compared as signed 64-bit, so a negative index is not mistaken for a huge one; it
            // passes here and is set to 0 below. With three addresses, 2 is kept and 3 becomes 0.
            s.mailSelect = select && *select < static_cast<std::int64_t>(s.mails.size()) ? *select : 0;
        }
    } else if (auto mail = read.string("Mail")) {
        s.mails.push_back(*mail);
        s.mailSelect = 0;
    }
    if (s.mails.empty())
        connectionFlag = true;
    else if (s.mailSelect < 0)
        s.mailSelect = 0; // a stored negative index

    s.auth = read.boolean("Auth").value_or(false);
    s.aLogin = read.string("ALogin").value_or(std::string());
    s.aPassword = read.password("APassword", LegacyPasswordKind::SmtpPassword, protector);

    s.connect = read.boolean("Connect").value_or(false);
    if (auto entry = read.string("Entry")) {
        // An entry no longer in the list leaves s.entry empty, so index and name agree.
        result.entryIndex = indexOf(entries, *entry);
        if (result.entryIndex >= 0)
            s.entry = *entry;
    }
    s.hangUp = read.boolean("HangUp").value_or(true);
    s.enterLogin = read.boolean("EnterLogin").value_or(false);
    s.login = read.string("Login").value_or(std::string());
    s.password = read.password("Password", LegacyPasswordKind::DialUpPassword, protector);

    if (auto block = read.boolean("Block"))
        s.block = *block;
    else
        parametersFlag = true;
    // A missing limit just takes its default and, unlike Block, Rus, Help and SaveSent, does not
    // call up the parameters tab.
    s.maxRusHeld = heldLimit(read.integer("MaxRus"), 69);
    s.maxLatHeld = heldLimit(read.integer("MaxLat"), 159);
    if (auto rus = read.boolean("Rus"))
        s.rus = *rus;
    else
        parametersFlag = true;
    if (auto help = read.boolean("Help"))
        s.help = *help;
    else
        parametersFlag = true;
    if (auto saveSent = read.boolean("SaveSent"))
        s.saveSent = *saveSent;
    else
        parametersFlag = true;
    s.addr = read.boolean("Addr").value_or(false);
    s.group = read.string("Group").value_or(std::string());

    if (auto layout = read.string("Language")) {
        s.keyboardLayout = *layout;
        // Longer text is still kept in the settings but is not offered for activation.
        result.applyKeyboardLayout = layout->size() <= 8;
    }

    if (auto language = read.string("LanguageInterface")) {
        result.languageIndex = indexOf(languageItems, *language);
    } else {
        result.languageIndex = languageItems.empty() ? -1 : 0;
    }
    // The check covers both an empty list and a stored language that is not in it;
    // languageInterface then stays empty.
    if (result.languageIndex >= 0)
        s.languageInterface = languageItems[static_cast<std::size_t>(result.languageIndex)];

    s.widthName = std::clamp<std::int32_t>(read.integer("WidthName").value_or(169), 50, 300);
    // The number, operator and name belong to the draft text and are read only when there is one.
    if (auto draft = read.string("Draft"); draft && !draft->empty()) {
        s.draft = *draft;
        s.draftNomber = read.string("DraftNomber").value_or(std::string());
        s.draftOperator = read.string("DraftOperator").value_or(std::string());
        s.draftName = read.string("DraftName").value_or(std::string());
    }

    result.showParametersTab = parametersFlag;
    result.showConnectionTab = connectionFlag;
    // Only the presence of the value counts, not its data.
    s.many = registry.valueExists(kKey, "many");
    return result;
}

SaveResult saveSettings(UserRegistry& registry, const Settings& s, const PasswordProtector& protector) {
    // Both passwords are protected first: when that fails neither is replaced, and the rest
    // of the settings is written all the same.
    SaveResult result;
    std::optional<std::vector<std::uint8_t>> aPassword, password;
    try {
        aPassword = protector.protect(s.aPassword);
        password = protector.protect(s.password);
    } catch (const PasswordError& e) {
        // The first password may already be protected when the second one fails, so both are
        // dropped to keep the stored pair together.
        aPassword.reset();
        password.reset();
        result.passwordError = e.what();
    }
    const auto protectedPassword = [&](std::string_view name, const std::optional<std::vector<std::uint8_t>>& bytes) {
        // With no bytes nothing is written, which leaves the stored password as it was.
        if (bytes)
            registry.writeBinary(kKey, name, *bytes);
    };

    const auto integer = [&](std::string_view name, std::int64_t n) {
        // Going through std::int32_t keeps negative numbers intact: a mailSelect of -1 is stored
        // as 0xFFFFFFFF and read back as -1.
        registry.writeDword(kKey, name, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
    };
    const auto boolean = [&](std::string_view name, bool on) { registry.writeDword(kKey, name, on ? 1 : 0); };
    const auto string = [&](std::string_view name, const std::string& text) { registry.writeString(kKey, name, text); };

    registry.createKey(kKey);
    string("Host", s.host);
    integer("Port", std::clamp(s.port, 0, 32765));
    // A number out of range is replaced by the default 1 rather than clamped.
    integer("Security", s.security >= 0 && s.security <= 3 ? s.security : 1);
    integer("Pace", std::clamp(s.pace, 0, kMaxPace));
    // Positions start at 1 while the vector starts at 0: three addresses go to "Mail", "Mail1" and
    // "Mail2", with a MailCount of 3.
    for (std::size_t k = 1; k <= s.mails.size(); ++k)
        string(mailValueName(k), s.mails[k - 1]);
    integer("MailCount", static_cast<std::int64_t>(s.mails.size()));
    integer("MailSelect", s.mailSelect);
    boolean("Auth", s.auth);
    string("ALogin", s.aLogin);
    protectedPassword("APassword", aPassword);
    boolean("Connect", s.connect);
    string("Entry", s.entry);
    boolean("HangUp", s.hangUp);
    boolean("EnterLogin", s.enterLogin);
    string("Login", s.login);
    protectedPassword("Password", password);
    boolean("Block", s.block);
    boolean("Rus", s.rus);
    boolean("Help", s.help);
    boolean("SaveSent", s.saveSent);
    boolean("Addr", s.addr);
    // Undoes the subtraction in heldLimit. The sum is computed as int, so a held 32767 becomes
    // 32768 without overflow.
    integer("MaxRus", s.maxRusHeld + 1);
    integer("MaxLat", s.maxLatHeld + 1);
    string("Group", s.group);
    string("Language", s.keyboardLayout);
    string("LanguageInterface", s.languageInterface);
    integer("WidthName", s.widthName);
    // An empty draft overwrites the one of an earlier run: a queued message does not come back.
    const bool drafted = !s.draft.empty();
    string("Draft", s.draft);
    string("DraftNomber", drafted ? s.draftNomber : std::string());
    string("DraftOperator", drafted ? s.draftOperator : std::string());
    string("DraftName", drafted ? s.draftName : std::string());
    // Has to stay last, since a value written after it would not be in the saved file.
    registry.save();
    return result;
}

} // namespace settings
