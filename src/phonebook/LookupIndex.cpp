#include "phonebook/LookupIndex.h"

#include <algorithm>
#include <array>

namespace phonebook {

namespace {

std::array<unsigned char, 256> makeUpperTable() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = static_cast<unsigned char>(c - 32);
    for (int c = 0xE0; c <= 0xFF; ++c) // а..я
        table[c] = static_cast<unsigned char>(c - 32);
    const std::pair<unsigned char, unsigned char> others[] = {
        {0xB8, 0xA8}, // ё
        {0xB3, 0xB2}, // і
        {0xBF, 0xAF}, // ї
        {0xBA, 0xAA}, // є
        {0xB4, 0xA5}, // ґ
        {0xA2, 0xA1}, // ў
        {0xBC, 0xA3}, // ј
        {0xBE, 0xBD}, // ѕ
        {0x90, 0x80}, // ђ
        {0x83, 0x81}, // ѓ
        {0x9A, 0x8A}, // љ
        {0x9C, 0x8C}, // њ
        {0x9D, 0x8D}, // ќ
        {0x9E, 0x8E}, // ћ
        {0x9F, 0x8F}, // џ
    };
    for (const auto& [lower, upper] : others)
        table[lower] = upper;
    return table;
}

const std::array<unsigned char, 256> kUpper = makeUpperTable();

} // namespace

std::string upperCase1251(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
    return out;
}

void LookupIndex::clear() {
    contacts_.clear();
    numbers_.clear();
    names_.clear();
}

void LookupIndex::assign(std::vector<LookupContact> contacts) {
    contacts_ = std::move(contacts);
    numbers_.clear();
    names_.clear();
    numbers_.reserve(contacts_.size());
    names_.reserve(contacts_.size());
    for (std::uint32_t i = 0; i < contacts_.size(); ++i) {
        numbers_.push_back({contacts_[i].phone, i});
        names_.push_back({upperCase1251(contacts_[i].name), i});
    }
    auto byText = [](const Key& a, const Key& b) { return a.text < b.text; };
    std::sort(numbers_.begin(), numbers_.end(), byText);
    std::sort(names_.begin(), names_.end(), byText);
}

// The keys that begin with prefix lie together in sorted order: from the first one not below
// the prefix, as long as they begin with it. Two of them are enough to say "not unique".
std::optional<LookupContact> LookupIndex::unique(const std::vector<Key>& keys, std::string_view prefix) const {
    auto first = std::lower_bound(keys.begin(), keys.end(), prefix,
                                  [](const Key& k, std::string_view p) { return std::string_view(k.text) < p; });
    auto begins = [&](std::vector<Key>::const_iterator it) {
        return it != keys.end() && std::string_view(it->text).substr(0, prefix.size()) == prefix;
    };
    if (!begins(first) || begins(first + 1))
        return std::nullopt;
    return contacts_[first->contact];
}

std::optional<LookupContact> LookupIndex::uniqueByNumber(std::string_view prefix) const {
    return unique(numbers_, prefix);
}

std::optional<LookupContact> LookupIndex::uniqueByName(std::string_view prefix) const {
    return unique(names_, upperCase1251(prefix));
}

} // namespace phonebook
