#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tables {
class Dataset;
}

namespace phonebook {

struct ExchangeResult {
    enum class Failure { None, BadNumber, Io };
    Failure failure = Failure::None;
    // BadNumber: the number text of the failing line; Io: what the system said.
    std::string detail;
    int contacts = 0; // written or stored before any failure

    bool ok() const { return failure == Failure::None; }
};

// Appends the contacts of an exchange file to the group, in file order and without sorting.
// A line whose number does not fit the PHONE field stops the import there; the lines before it
// stay stored. The contacts table may show any view; its first row is current afterwards.
ExchangeResult importGroup(tables::Dataset& contacts, std::string_view group, const std::filesystem::path& file);

// The message for a number the PHONE field cannot take: the catalogue's pattern, whose two "%s"
// stand for the number text and the field's label.
std::string badNumberMessage(std::string_view pattern, std::string_view number, std::string_view label);

// Writes the contacts of the table's current view (one group) to the file, emptying it first.
// The cursor is left on the last contact.
ExchangeResult exportGroup(tables::Dataset& contacts, const std::filesystem::path& file);

} // namespace phonebook
