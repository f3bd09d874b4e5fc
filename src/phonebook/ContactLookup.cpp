/*
 * Finds a contact by number or name through an index held in memory. Both lookups first call
 * update, which rebuilds the index only when the table's revision differs from the one it was
 * built from. UINT64_MAX in revision_ marks that no valid index exists.
 */
#include "phonebook/ContactLookup.h"

#include "tables/Dataset.h"

#include <string>
#include <vector>

namespace phonebook {

void ContactLookup::update() {
    // A closed table has no contacts to find, and the reset revision forces a rebuild after it is
    // opened again.
    if (!contacts_.isOpen()) {
        index_.clear();
        revision_ = UINT64_MAX;
        return;
    }
    // Must come before the comparison, so that the revision compared is the refreshed one.
    contacts_.refresh();
    if (contacts_.revision() == revision_)
        return;
    // The view of the current group is suspended while every contact is read.
    tables::Dataset* master = contacts_.master();
    if (master)
        contacts_.setMaster(nullptr, {});
    index_.clear();
    // Stays in force if the reading below throws, so the next lookup builds the index anew instead
    // of using a half-filled one.
    revision_ = UINT64_MAX;
    try {
        const int name = contacts_.fieldIndex("NAME");
        const int phone = contacts_.fieldIndex("PHONE");
        const int oper = contacts_.fieldIndex("OPER");
        const int rows = contacts_.visibleCount();
        for (int row = 0; row < rows; ++row)
            index_.add(contacts_.fieldTextAt(row, name), contacts_.fieldTextAt(row, phone),
                       contacts_.fieldTextAt(row, oper));
    } catch (...) {
        // The group view is put back on this path too; otherwise the table would go on showing the
        // contacts of all groups.
        index_.clear();
        if (master)
            contacts_.setMaster(master, "CAT");
        throw;
    }
    if (master)
        contacts_.setMaster(master, "CAT");
    index_.finish();
    revision_ = contacts_.revision();
}

std::optional<LookupContact> ContactLookup::byNumber(std::string_view typed) {
    update();
    return index_.uniqueByNumber(typed);
}

std::optional<LookupContact> ContactLookup::byName(std::string_view typed) {
    update();
    return index_.uniqueByName(typed);
}

} // namespace phonebook
