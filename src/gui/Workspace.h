#pragma once

#include "phonebook/ContactLookup.h"
#include "rules/StringCatalogue.h"
#include "tables/Dataset.h"
#include "tables/OperatorDirectory.h"

#include <QObject>
#include <functional>
#include <string>

// The data the windows share, held by the program for its whole run: the five tables, the
// operator list read from the operator table, and the string catalogue. No table lives in a
// window; a window shows and changes these and follows their changes (Dataset::subscribe for
// a table, the signals below for the rest). Everything here outlives every view of it.
class Workspace : public QObject {
    Q_OBJECT
public:
    // startGroup: where the phone book starts when it is read (the group last shown in the names
    // window, from the settings); it is read then, so it may change until that moment.
    explicit Workspace(const std::string& startGroup);
    ~Workspace() override;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The operators (OEM text), the phone book's groups and contacts (the contacts follow the
    // current group once the phone book is read), the outbox and the sent archive.
    tables::Dataset DBOper{"operator.DBF", tables::DatasetOptions{true, {}, {}}};
    tables::Dataset DBCat{"categ.dbf"};
    tables::Dataset DBPhone{"phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"}};
    tables::Dataset DSOut{"mesoff.DBF"};
    tables::Dataset DSSent{"sent.DBF"};

    // Closes the five tables (a pending change is posted; one that cannot be is dropped).
    void closeTables();

    // The operator list as the composer and the contact dialog offer it.
    const tables::OperatorList& operators() const { return operators_; }
    // Reads the list again from the operator table, opening it for the read when it is closed (and
    // closing it again then); announces the change.
    void readOperators();

    // The string catalogue. It comes into use once every window was created and goes out of use
    // before the first is destroyed; until then the windows speak with their own built-in texts.
    StringCatalogue& catalogue() { return catalogue_; }
    const StringCatalogue* catalogueInUse() const { return catalogueInUse_ ? &catalogue_ : nullptr; }
    void setCatalogueInUse(bool inUse) { catalogueInUse_ = inUse; }

    // The phone book's tables are read when first needed, not while the program starts: when the
    // phone book is first shown, when a window reaches for the groups, the contacts or the lookup,
    // or in the pause after the main window's first paint. Opens and reads both tables unless that
    // was done; throws TableError when one cannot be opened (and tries again at the next use). A
    // sort the last run did not finish is undone first, and what went wrong with that is handed to
    // sortNotice.
    void loadPhoneBook();
    bool phoneBookLoaded() const { return phoneBookLoaded_; }
    std::function<void(const QString&)> sortNotice;

    // DBCat and DBPhone, read first; the recipient lookup while typing, over every contact.
    tables::Dataset& groups();
    tables::Dataset& contacts();
    phonebook::ContactLookup& lookup();

    // Makes the group of exactly that name current; false, and no move, when there is none.
    bool selectGroup(const std::string& name);
    // The current group's name; empty when there are no groups.
    std::string currentGroup();

    // Writes a contact: a new one (recno 0) or the record it was read from, wherever the current
    // group stands by now. The group it is written to becomes current and its contacts are sorted by
    // name. A record deleted meanwhile by another program is refused with TableError.
    void storeContact(int recno, const std::string& cat, const std::string& name, const std::string& phone,
                      const std::string& oper);

signals:
    void operatorsChanged();
    // The phone book's tables were read: the windows that list its groups have them now.
    void phoneBookRead();
    // Many changes of the phone book's tables follow, up to changesEnded(): a view may let go of its
    // table meanwhile rather than follow every single one.
    void changesStarting();
    void changesEnded();

private:
    void readPhoneBook();
    int findGroupRow(const std::string& name) const;

    tables::OperatorList operators_;
    StringCatalogue catalogue_;
    bool catalogueInUse_ = false;
    phonebook::ContactLookup lookup_{DBPhone};
    bool phoneBookLoaded_ = false;
    const std::string& startGroup_;
};
