/*
 * Packs contacts into one byte string, sorts two lists of contact numbers over it and answers
 * prefix queries by binary search in those lists. finish() has to follow the last add(): until
 * then the sorted lists do not cover the new contacts. One case table serves both the name sort
 * and the name search, which must fold letters alike, or the search would look in the wrong place.
 */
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
    // These pairs have no common distance: ё goes down by 16 (0xB8 to 0xA8), ў by 1 (0xA2 to
    // 0xA1), so each is listed.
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

namespace {

// Writes the length as two bytes, low first, then the text: 300 bytes get 2C 01 in front. Anything
// past 65535 bytes is cut, so the length always agrees with the bytes stored.
void appendText(std::string& out, std::string_view text) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.append(text.substr(0, length));
}

// Moves at past the text, so that a second call reads the next one. The view points into texts and
// goes stale once texts grows or is cleared. The casts to unsigned char keep a length byte above
// 127 from turning negative.
std::string_view textAt(const std::string& texts, std::size_t& at) {
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(texts[at]) |
                                                 static_cast<unsigned char>(texts[at + 1]) << 8);
    const std::string_view text(texts.data() + at + 2, length);
    at += 2 + length;
    return text;
}

// Whether a, upper-cased, sorts before b (itself upper-cased already when upperB), byte by byte.
bool upperLess(std::string_view a, std::string_view b, bool upperB) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = kUpper[static_cast<unsigned char>(a[i])];
        const unsigned char y = upperB ? static_cast<unsigned char>(b[i]) : kUpper[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x < y;
    }
    // When the common bytes are equal the shorter text comes first, which puts a prefix ahead of
    // the names that extend it.
    return a.size() < b.size();
}

bool upperBegins(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size())
        return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i)
        if (kUpper[static_cast<unsigned char>(text[i])] != static_cast<unsigned char>(upperPrefix[i]))
            return false;
    return true;
}

} // namespace

void LookupIndex::clear() {
    // Swapping with an empty temporary lets go of the buffer, where clear() would keep the
    // capacity.
    std::string().swap(texts_);
    std::vector<std::uint32_t>().swap(offsets_);
    std::vector<std::uint32_t>().swap(operOf_);
    opers_.clear();
    std::vector<std::uint32_t>().swap(byNumber_);
    std::vector<std::uint32_t>().swap(byName_);
}

void LookupIndex::add(std::string_view name, std::string_view phone, std::string_view oper) {
    // The offset is taken before the texts are appended; its 32 bits limit the whole block to 4
    // GiB.
    offsets_.push_back(static_cast<std::uint32_t>(texts_.size()));
    appendText(texts_, name);
    appendText(texts_, phone);
    // A book names few operators; the last one found is the likeliest next.
    std::size_t found = opers_.size();
    if (!operOf_.empty() && opers_[operOf_.back()] == oper)
        found = operOf_.back();
    else
        found = static_cast<std::size_t>(std::find(opers_.begin(), opers_.end(), oper) - opers_.begin());
    if (found == opers_.size())
        opers_.emplace_back(oper);
    operOf_.push_back(static_cast<std::uint32_t>(found));
}

void LookupIndex::finish() {
    texts_.shrink_to_fit();
    offsets_.shrink_to_fit();
    operOf_.shrink_to_fit();
    byNumber_.resize(offsets_.size());
    byName_.resize(offsets_.size());
    for (std::uint32_t i = 0; i < offsets_.size(); ++i)
        byNumber_[i] = byName_[i] = i;
    // Numbers sort as text, so "10" comes before "9": the prefix search needs that order, not the
    // numeric one. Ties may fall either way, since of two contacts with equal keys neither is
    // unique for a prefix.
    std::sort(byNumber_.begin(), byNumber_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return phoneOf(a) < phoneOf(b); });
    std::sort(byName_.begin(), byName_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return upperLess(nameOf(a), nameOf(b), false); });
}

void LookupIndex::assign(std::vector<LookupContact> contacts) {
    clear();
    for (const LookupContact& c : contacts)
        add(c.name, c.phone, c.oper);
    finish();
}

std::string_view LookupIndex::nameOf(std::uint32_t contact) const {
    std::size_t at = offsets_[contact];
    return textAt(texts_, at);
}

std::string_view LookupIndex::phoneOf(std::uint32_t contact) const {
    std::size_t at = offsets_[contact];
    // The name has to be read over to reach the number behind it.
    textAt(texts_, at);
    return textAt(texts_, at);
}

LookupContact LookupIndex::contactAt(std::uint32_t contact) const {
    return {std::string(nameOf(contact)), std::string(phoneOf(contact)), opers_[operOf_[contact]]};
}

// The keys that begin with the prefix lie together in sorted order: from the first one not below
// the prefix, as long as they begin with it. Two of them are enough to say "not unique".
std::optional<LookupContact> LookupIndex::uniqueByNumber(std::string_view prefix) const {
    auto first = std::lower_bound(byNumber_.begin(), byNumber_.end(), prefix,
                                  [this](std::uint32_t c, std::string_view p) { return phoneOf(c) < p; });
    auto begins = [&](std::vector<std::uint32_t>::const_iterator it) {
        return it != byNumber_.end() && phoneOf(*it).substr(0, prefix.size()) == prefix;
    };
    // first + 1 is formed only once first is known not to be the end. With 4951, 4952 and 501, the
    // prefix 50 finds 501 alone, while 495 finds two and gives nothing. An empty prefix fits every
    // contact, so it succeeds only in an index of one.
    if (!begins(first) || begins(first + 1))
        return std::nullopt;
    return contactAt(*first);
}

std::optional<LookupContact> LookupIndex::uniqueByName(std::string_view prefix) const {
    // Folded once here, so that the search folds only the stored names; the true passed to
    // upperLess() says so.
    const std::string upper = upperCase1251(prefix);
    auto first =
        std::lower_bound(byName_.begin(), byName_.end(), std::string_view(upper),
                         [this](std::uint32_t c, std::string_view p) { return upperLess(nameOf(c), p, true); });
    auto begins = [&](std::vector<std::uint32_t>::const_iterator it) {
        return it != byName_.end() && upperBegins(nameOf(*it), upper);
    };
    if (!begins(first) || begins(first + 1))
        return std::nullopt;
    return contactAt(*first);
}

} // namespace phonebook
