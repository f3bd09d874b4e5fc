#pragma once

namespace tables {
class Dataset;
}

namespace phonebook {

// Adds to the group list every group that contacts are filed under but the list lacks, as a
// rename cut short by a crash leaves them, and sorts the list when it added any. Contacts
// without a group are left as they are, and so is an empty list: one made afresh stays empty. Both tables open, the
// contacts without a master. Returns how many groups were added.
int restoreMissingGroups(tables::Dataset& groups, tables::Dataset& contacts);

} // namespace phonebook
