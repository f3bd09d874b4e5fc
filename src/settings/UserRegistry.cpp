/*
 * Keeps the hive in memory as a flat list of keys with full UTF-8 paths, each with its list of
 * values. load() fills the list from the file, the read and write methods work on it alone, and
 * save() formats all of it back. Every lookup turns the caller's relative windows-1251 names into
 * the stored form and compares them without regard to case. There is no tree: parents and subkeys
 * are worked out from path prefixes. The write methods share valueForWrite, which finds or adds
 * the value and clears it first.
 */
#include "settings/UserRegistry.h"

#include "settings/RegFile.h"
#include "settings/UserFiles.h"
#include "text/Codepage.h"

#include <algorithm>
#include <cctype>

namespace settings {

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed because tolower is undefined for negative values, which a
               // signed char gives for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// The full UTF-8 path of a key given relative to HKEY_CURRENT_USER in windows-1251.
std::string fullPath(std::string_view key) {
    // Outer backslashes do not matter: "\Software\Quillpost\" and "Software\Quillpost" name the
    // same key, and an empty key names the root itself.
    while (!key.empty() && key.front() == '\\')
        key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    std::string path(kRoot);
    if (!key.empty()) {
        path += '\\';
        path += codepage::cp1251ToUtf8(key);
    }
    return path;
}

// The registry holds text only up to its first zero.
std::string_view beforeZero(std::string_view text) {
    // Without a zero find returns npos, and substr then gives the whole text.
    return text.substr(0, text.find('\0'));
}

} // namespace

std::filesystem::path UserRegistry::defaultPath() {
    return userfiles::configHome() / "Quillpost" / "user.reg";
}

UserRegistry::UserRegistry() : file_(defaultPath()) {}

UserRegistry::UserRegistry(std::filesystem::path file) : file_(std::move(file)) {}

void UserRegistry::load() {
    // Everything from an earlier load is dropped first, so a missing or damaged file cannot leave
    // old keys or notes behind.
    keys_.clear();
    damageNote_.reset();
    damagedCopy_.reset();
    undecodable_.clear();
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a missing target counts as present and
    // takes the path of an unreadable file instead of passing for a first start.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec)))
        return;
    std::string error;
    auto bytes = userfiles::readWholeFile(file_, error);
    if (!bytes) {
        setAside("it cannot be read (" + error + ")");
        return;
    }
    auto parsed = regfile::parse(*bytes);
    if (!parsed.error.empty()) {
        setAside(parsed.error);
        return;
    }
    // The keys are taken over only after the whole file parsed without an error; a damaged file
    // never fills the hive in part.
    keys_ = std::move(parsed.keys);
    undecodable_ = std::move(parsed.undecodable);
}

void UserRegistry::setAside(const std::string& reason) {
    std::filesystem::path aside = file_;
    aside += ".damaged";
    // An earlier damaged copy is kept too.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside)) && n < 1000; ++n) {
        // The names are tried in turn: user.reg.damaged, then user.reg.damaged.2,
        // user.reg.damaged.3 and so on.
        aside = file_;
        aside += ".damaged." + std::to_string(n);
    }
    std::error_code ec;
    // The error code form keeps a failed rename from throwing, so load() still ends with an empty
    // hive and a note.
    std::filesystem::rename(file_, aside, ec);
    std::string note = "The settings file \"" + file_.string() + "\" is damaged: " + reason + ". ";
    if (ec) {
        note += "It could not be set aside (" + ec.message() + "); the settings start empty.";
        // The optional is set but holds an empty path, which differs from the unset state after a
        // load without damage.
        damagedCopy_ = std::filesystem::path();
    } else {
        note += "It was kept as \"" + aside.string() + "\"; the settings start empty.";
        damagedCopy_ = aside;
    }
    damageNote_ = note;
}

void UserRegistry::save() const {
    userfiles::writeFileAtomically(file_, regfile::format(keys_), "settings file");
}

// Finds only keys that have an entry of their own; a key known just through its subkeys gives
// nullptr, although keyExists says true. The pointer goes into keys_, so adding a key may
// invalidate it.
const UserRegistry::Key* UserRegistry::findKey(std::string_view key) const {
    const std::string path = fullPath(key);
    for (const Key& k : keys_)
        if (equalsNoCase(k.path, path))
            return &k;
    return nullptr;
}

// Dropping the const is allowed because this method runs on a non-const object. A new key goes to
// the end of the list, without entries for its parents. The reference holds until the next key is
// added.
UserRegistry::Key& UserRegistry::keyForWrite(std::string_view key) {
    if (const Key* k = findKey(key))
        return const_cast<Key&>(*k);
    keys_.push_back(Key{fullPath(key), {}});
    return keys_.back();
}

bool UserRegistry::keyExists(std::string_view key) const {
    const std::string path = fullPath(key);
    // The closing backslash keeps a sibling such as "Software\Quillpost2" from counting as a
    // subkey of "Software\Quillpost".
    const std::string below = path + '\\';
    // A key listed only through its subkeys exists too, as its parents in the registry do.
    return std::any_of(keys_.begin(), keys_.end(),
                       [&](const Key& k) { return equalsNoCase(k.path, path) || startsWithNoCase(k.path, below); });
}

std::vector<std::string> UserRegistry::subkeys(std::string_view key) const {
    const std::string below = fullPath(key) + '\\';
    std::vector<std::string> names;
    for (const Key& k : keys_) {
        if (!startsWithNoCase(k.path, below))
            continue;
        // Only the part up to the next backslash counts: for "Software", the entries
        // "Software\Quillpost\Phone" and "Software\Quillpost\Modem" both give "Quillpost", which
        // is listed once.
        std::string_view rest = std::string_view(k.path).substr(below.size());
        std::string name(rest.substr(0, rest.find('\\')));
        if (name.empty())
            continue;
        name = codepage::utf8ToCp1251(name);
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return equalsNoCase(n, name); }))
            names.push_back(name);
    }
    return names;
}

// An existing key keeps its values; only a missing one is added, empty.
void UserRegistry::createKey(std::string_view key) {
    keyForWrite(key);
}

const UserRegistry::Value* UserRegistry::findValue(std::string_view key, std::string_view name) const {
    const Key* k = findKey(key);
    if (!k)
        return nullptr;
    const std::string utf8 = codepage::cp1251ToUtf8(name);
    for (const Value& v : k->values)
        if (equalsNoCase(v.name, utf8))
            return &v;
    return nullptr;
}

// Returns the value emptied and typed as String; the caller then sets type and data. An existing
// value keeps its place and the spelling of its name, but nothing of its old content, so a change
// of type leaves no stale bytes or tag. The reference holds only until the key or the value list
// grows.
UserRegistry::Value& UserRegistry::valueForWrite(std::string_view key, std::string_view name) {
    Key& k = keyForWrite(key);
    const std::string utf8 = codepage::cp1251ToUtf8(name);
    for (Value& v : k.values)
        if (equalsNoCase(v.name, utf8))
            return v = Value{v.name, ValueType::String, {}, 0, {}, {}};
    k.values.push_back(Value{utf8, ValueType::String, {}, 0, {}, {}});
    return k.values.back();
}

bool UserRegistry::valueExists(std::string_view key, std::string_view name) const {
    return findValue(key, name) != nullptr;
}

std::optional<ValueType> UserRegistry::valueType(std::string_view key, std::string_view name) const {
    if (const Value* v = findValue(key, name))
        return v->type;
    return std::nullopt;
}

// The names are copies, so a caller may write values of the same key while walking the list, as
// writeTransportSettings does.
std::vector<std::string> UserRegistry::valueNames(std::string_view key) const {
    std::vector<std::string> names;
    if (const Key* k = findKey(key))
        for (const Value& v : k->values)
            names.push_back(codepage::utf8ToCp1251(v.name));
    return names;
}

std::optional<std::string> UserRegistry::readString(std::string_view key, std::string_view name) const {
    const Value* v = findValue(key, name);
    if (!v || v->type != ValueType::String)
        return std::nullopt;
    // The file keeps a zero inside a string; a read, as on Windows, ends at it.
    return codepage::utf8ToCp1251(beforeZero(v->text));
}

// The type must match exactly; nothing is converted, so a string "25" does not read as a number.
std::optional<std::uint32_t> UserRegistry::readDword(std::string_view key, std::string_view name) const {
    const Value* v = findValue(key, name);
    if (!v || v->type != ValueType::Dword)
        return std::nullopt;
    return v->dword;
}

std::optional<std::vector<std::uint8_t>> UserRegistry::readBinary(std::string_view key, std::string_view name) const {
    const Value* v = findValue(key, name);
    if (!v || v->type != ValueType::Binary)
        return std::nullopt;
    return v->bytes;
}

void UserRegistry::writeString(std::string_view key, std::string_view name, std::string_view text) {
    Value& v = valueForWrite(key, name);
    v.type = ValueType::String;
    // Text after a zero is dropped before storing: the five bytes "ab", zero, "cd" are kept as
    // "ab".
    v.text = codepage::cp1251ToUtf8(beforeZero(text));
}

void UserRegistry::writeDword(std::string_view key, std::string_view name, std::uint32_t number) {
    Value& v = valueForWrite(key, name);
    v.type = ValueType::Dword;
    v.dword = number;
}

// Unlike writeString, this keeps zero bytes and everything after them.
void UserRegistry::writeBinary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& bytes) {
    Value& v = valueForWrite(key, name);
    v.type = ValueType::Binary;
    v.bytes = bytes;
}

} // namespace settings
