#pragma once

#include <string>
#include <string_view>

namespace phonebook {

// Characters of a group name that categ.dbf keeps: its CAT field is 30 wide.
constexpr std::size_t kGroupNameWidth = 30;

// A group's name as the group table stores it and reads it back: cut to the field's width, without the
// blanks that then end it. Two names that give the same stored name name the same group.
inline std::string storedGroupName(std::string_view name) {
    name = name.substr(0, kGroupNameWidth);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return std::string(name);
}

} // namespace phonebook
