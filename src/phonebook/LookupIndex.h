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

class LookupIndex {
public:
    void assign(std::vector<LookupContact> contacts);
    void clear();
    std::size_t size() const { return contacts_.size(); }

    // The contact whose number begins with prefix, character for character, when exactly one does.
    std::optional<LookupContact> uniqueByNumber(std::string_view prefix) const;
    // The contact whose name begins with prefix, both upper-cased, when exactly one does.
    std::optional<LookupContact> uniqueByName(std::string_view prefix) const;

private:
    struct Key {
        std::string text;
        std::uint32_t contact;
    };
    std::optional<LookupContact> unique(const std::vector<Key>& keys, std::string_view prefix) const;

    std::vector<LookupContact> contacts_;
    std::vector<Key> numbers_;
    std::vector<Key> names_;
};

} // namespace phonebook
