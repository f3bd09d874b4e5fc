#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The recipient lookup while typing: which contacts' numbers, or names without regard to letter
// case, begin with what was typed. It answers from sorted copies of the phone table's numbers and
// upper-cased names, so a keystroke costs two binary searches instead of a scan of the table.
namespace phonebook {

struct LookupContact {
    std::string name;
    std::string phone; // as the table shows it: decimal digits, no leading zeros
    std::string oper;
};

// Upper case by the Russian Windows locale's rules for windows-1251 text: Latin and Cyrillic
// letters, the Ukrainian and Belarusian ones and Ё included.
std::string upperCase1251(std::string_view text);

// The contacts are held in one block of text (name, then number, each after its length) with the
// operators kept once each, and the two orders are contact numbers into it: about 40 bytes a
// contact besides the texts, where a copy as strings took well over 150.
class LookupIndex {
public:
    void assign(std::vector<LookupContact> contacts);
    void clear();
    std::size_t size() const { return offsets_.size(); }

    // Building contact by contact, without a copy of them all: clear(), add() each, finish().
    void add(std::string_view name, std::string_view phone, std::string_view oper);
    void finish();

    // The contact whose number begins with prefix, character for character, when exactly one does.
    std::optional<LookupContact> uniqueByNumber(std::string_view prefix) const;
    // The contact whose name begins with prefix, both upper-cased, when exactly one does.
    std::optional<LookupContact> uniqueByName(std::string_view prefix) const;

private:
    std::string_view nameOf(std::uint32_t contact) const;
    std::string_view phoneOf(std::uint32_t contact) const;
    LookupContact contactAt(std::uint32_t contact) const;

    std::string texts_;                   // per contact: name length, name, number length, number
    std::vector<std::uint32_t> offsets_;  // contact -> its texts
    std::vector<std::uint32_t> operOf_;   // contact -> its operator in opers_
    std::vector<std::string> opers_;      // each operator once
    std::vector<std::uint32_t> byNumber_; // contacts by number
    std::vector<std::uint32_t> byName_;   // contacts by upper-cased name
};

} // namespace phonebook
