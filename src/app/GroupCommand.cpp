/*
 * Carries out the import or export of one phone book group from the command line. The group name
 * comes in as UTF-8 and is turned into its stored cp1251 form; catalogue and table texts stay in
 * cp1251 until they are printed. An unfinished sort is dealt with first, then the tables are
 * opened, the group is selected and the exchange runs on the contacts linked to it. Table names
 * are relative, so the working folder decides which phone book is used.
 */
#include "app/GroupCommand.h"

#include "phonebook/GroupExchange.h"
#include "phonebook/GroupName.h"
#include "phonebook/SortByField.h"
#include "rules/StringCatalogue.h"
#include "sending/Dispatch.h"
#include "tables/Dataset.h"
#include "tables/DbfFile.h"
#include "tables/OperatorDirectory.h"
#include "tables/TableError.h"
#include "text/Codepage.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace {

// Returns the exit code for failure, so a caller can print the reason and leave in one statement.
int fail(std::FILE* err, const std::string& cp1251) {
    std::fprintf(err, "%s\n", codepage::cp1251ToUtf8(cp1251).c_str());
    return 1;
}

// Only the first mark is replaced, and the replacement is not searched again. A mark must be two
// characters long, as "%s" and "%1" are, because replace takes out exactly two.
std::string withName(const std::string& pattern, const std::string& name, const char* mark = "%s") {
    const std::size_t at = pattern.find(mark);
    if (at == std::string::npos)
        return pattern;
    std::string out = pattern;
    out.replace(at, 2, name);
    return out;
}

// Compares the first field exactly, byte for byte. On a match the table's current row moves there,
// which also decides the contacts shown by a table linked to it; without a match the row stays as
// it was.
bool selectGroup(tables::Dataset& groups, const std::string& name) {
    for (int row = 0; row < groups.visibleCount(); ++row) {
        if (groups.fieldTextAt(row, 0) == name) {
            groups.moveToRow(row);
            return true;
        }
    }
    return false;
}

// How many contacts the import took, and the operators of the group's contacts that the operator
// list does not know (their messages would be held), each once, in the order met.
void reportImport(tables::Dataset& contacts, const std::string& group, int taken, const StringCatalogue& catalogue,
                  std::FILE* out) {
    std::fprintf(
        out, "%s\n",
        codepage::cp1251ToUtf8(sending::fillIn(catalogue.text("ImportedCount"), {std::to_string(taken), group}))
            .c_str());
    // The operators are copied into a list, so the table can be closed before the contacts are
    // checked.
    tables::Dataset operators("operator.DBF", tables::DatasetOptions{true, {}, {}});
    operators.open();
    const tables::OperatorList known = tables::LoadOperatorList(operators);
    operators.close();
    std::vector<std::string> unknown;
    const int oper = contacts.fieldIndex("OPER");
    // Goes over the rows that contacts shows, whether or not this import added them.
    for (int row = 0; row < contacts.visibleCount(); ++row) {
        const std::string key = contacts.fieldTextAt(row, oper);
        // A contact without an operator is not reported. The linear search keeps the order in
        // which the names were met.
        if (!key.empty() && !tables::FindOperator(known, key) &&
            std::find(unknown.begin(), unknown.end(), key) == unknown.end())
            unknown.push_back(key);
    }
    if (unknown.empty())
        return;
    std::string list;
    // Two names, A and B, become "A", "B" with the quotes included.
    for (const std::string& key : unknown)
        list += (list.empty() ? "\"" : ", \"") + key + "\"";
    std::fprintf(out, "%s\n",
                 codepage::cp1251ToUtf8(sending::fillIn(catalogue.text("ImportUnknownOperators"), {list})).c_str());
}

} // namespace

int runGroupCommand(bool import, const char* groupArg, const char* file, std::FILE* err, std::FILE* out) {
    const StringCatalogue catalogue;
    // The group is named as it is stored, so that a long name, or one ending in blanks, finds the group it
    // created before.
    const std::string group = phonebook::storedGroupName(codepage::utf8ToCp1251(groupArg));
    try {
        // An export only reads: the tables are taken as they are, nothing is repaired or put back, and the
        // index is not used. A sort cut short has left records half moved, which only a writer puts back.
        const tables::DatasetOptions contactOptions =
            import ? tables::DatasetOptions{false, "phone.MDX", "CAT"} : tables::DatasetOptions{false, {}, {}, true};
        for (const auto& [table, options] :
             {std::pair{"categ.dbf", tables::DatasetOptions{}}, std::pair{"phone.dbf", contactOptions}}) {
            // An export stops here with exit code 1, before either table is opened through the
            // datasets below.
            if (!import && phonebook::sortCutShort(table))
                return fail(err, withName(catalogue.text("SortCutShort"), table, "%1"));
            // An import goes on after the undo: fail is used only to print the notice, and its
            // return value is dropped.
            if (import)
                if (const auto notice = phonebook::undoSortCutShort(table, options))
                    fail(err, notice->textIn(catalogue.text(notice->textKey())));
        }
        tables::Dataset groups("categ.dbf", tables::DatasetOptions{false, {}, {}, !import});
        tables::Dataset contacts("phone.dbf", contactOptions);
        // Links contacts to the current row of groups through CAT, so selecting a group also
        // selects its contacts.
        contacts.setMaster(&groups, "CAT");
        groups.open();
        contacts.open();
        // Notices are printed for information and do not change the exit code.
        for (const tables::TableNotice& notice : tables::takeTableNotices())
            std::fprintf(err, "%s\n", codepage::cp1251ToUtf8(notice.textIn(catalogue.text(notice.textKey))).c_str());
        // Has to come before the isEmpty check below, which answers for the group that is
        // selected.
        const bool found = selectGroup(groups, group);
        if (!import) {
            if (!found)
                return fail(err, withName(catalogue.text("NoSuchGroup"), group));
            if (contacts.isEmpty())
                return fail(err, withName(catalogue.text("EmptyGroup"), group));
            const phonebook::ExchangeResult result = phonebook::exportGroup(contacts, file);
            return result.ok() ? 0 : fail(err, result.detail);
        }
        // Without this check an import with an empty name could go on to insert a group with no
        // name.
        if (group.empty())
            return fail(err, withName(catalogue.text("NoSuchGroup"), group));
        if (!found) {
            groups.insert();
            groups.setFieldText("CAT", group);
            groups.post();
            phonebook::sortByField(groups, "CAT");
            // Sorting can move the new record to another row, so the group is looked up again
            // before contacts are imported under it.
            selectGroup(groups, group);
        }
        const phonebook::ExchangeResult result = phonebook::importGroup(contacts, group, file);
        // A bad number gets a message of its own, built from the detail and the field's name. That
        // name is UTF-8 in the source and is converted because fail expects cp1251.
        if (result.failure == phonebook::ExchangeResult::Failure::BadNumber)
            return fail(err, phonebook::badNumberMessage(catalogue.text("NotInteger"), result.detail,
                                                         codepage::utf8ToCp1251("Телефон")));
        if (!result.ok())
            return fail(err, result.detail);
        reportImport(contacts, group, result.contacts, catalogue, out);
        return 0;
    } catch (const tables::TableError& e) {
        // An error without a text key has no catalogue entry to look up, so its own text is
        // printed unconverted.
        if (e.textKey().empty()) {
            std::fprintf(err, "%s\n", e.what());
            return 1;
        }
        return fail(err, e.textIn(catalogue.text(e.textKey())));
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return 1;
    }
}
