#pragma once

#include "tables/TableTestUtil.h"

#include <string>
#include <vector>

// Both phone book tables in a fresh folder, the contacts following the current group, as the
// phone book window links them.
class PhoneBookTables : public tabletest::TableFolder {
protected:
    PhoneBookTables() {
        groups.open();
        contacts.open();
        contacts.setMaster(&groups, "CAT");
    }

    void addGroup(const std::string& name) { addRecord(groups, {{"CAT", name}}); }
    void selectGroup(const std::string& name) {
        for (int row = 0; row < groups.visibleCount(); ++row)
            if (groups.fieldTextAt(row, 0) == name)
                return groups.moveToRow(row);
        FAIL() << "no group " << name;
    }
    // NAME,PHONE,OPER of the contacts of the current group.
    std::vector<std::string> shown() {
        std::vector<std::string> rows;
        for (int row = 0; row < contacts.visibleCount(); ++row)
            rows.push_back(contacts.fieldTextAt(row, 1) + "," + contacts.fieldTextAt(row, 2) + "," +
                           contacts.fieldTextAt(row, 3));
        return rows;
    }

    tables::Dataset groups{"categ.dbf"};
    tables::Dataset contacts{"phone.dbf", phoneOptions()};
};
