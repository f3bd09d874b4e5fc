#pragma once

#include "phonebook/LookupIndex.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tables {
class Dataset;
}

namespace phonebook {

// The lookup index kept in step with the contact table: rebuilt from every contact of every
// group when the table's contents changed, by us or, once the file's change is noticed, by
// another process. It is built at the first lookup, not at start-up.
class ContactLookup {
public:
    explicit ContactLookup(tables::Dataset& contacts) : contacts_(contacts) {}

    std::optional<LookupContact> byNumber(std::string_view typed);
    std::optional<LookupContact> byName(std::string_view typed);

private:
    void update();

    tables::Dataset& contacts_;
    LookupIndex index_;
    std::uint64_t revision_ = UINT64_MAX;
};

} // namespace phonebook
