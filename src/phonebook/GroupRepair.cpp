/*
 * Adds to the group list each group name that contacts carry but the list lacks, and returns how
 * many were added. It reads the rows both tables currently show, so contacts hidden by a view are
 * not considered.
 */
#include "phonebook/GroupRepair.h"

#include "phonebook/SortByField.h"
#include "tables/Dataset.h"

#include <set>
#include <string>

namespace phonebook {

int restoreMissingGroups(tables::Dataset& groups, tables::Dataset& contacts) {
    const int groupField = groups.fieldIndex("CAT");
    const int contactField = contacts.fieldIndex("CAT");
    // An empty list is a list started afresh (the file made again), not one a rename cut short.
    if (groupField < 0 || contactField < 0 || groups.isEmpty())
        return 0;
    std::set<std::string> listed;
    for (int row = 0; row < groups.visibleCount(); ++row)
        listed.insert(groups.fieldTextAt(row, groupField));
    // A set, so a name shared by many contacts is added once.
    std::set<std::string> missing;
    for (int row = 0; row < contacts.visibleCount(); ++row) {
        std::string name = contacts.fieldTextAt(row, contactField);
        if (!name.empty() && !listed.count(name))
            missing.insert(std::move(name));
    }
    // The additions start only after both scans, so no row count changes while rows are being
    // read.
    for (const std::string& name : missing) {
        groups.insert();
        groups.setFieldText(groupField, name);
        groups.post();
    }
    // The sort is skipped when nothing was added, which leaves the list's order untouched.
    if (!missing.empty())
        sortByField(groups, "CAT");
    return static_cast<int>(missing.size());
}

} // namespace phonebook
