#pragma once

#include "phonebook/ContactLookup.h"
#include "tables/Dataset.h"
#include "ui/ChildrenFirst.h"

#include <QWidget>
#include <memory>
#include <string>

struct AppContext;

namespace Ui {
class TForm2;
}

namespace ui {
class DataGrid;
class DatasetModel;
} // namespace ui

// The phone book: groups on the left, the contacts of the current group on the right.
// It owns the group and contact tables, open from their first use to the end of the program;
// the contacts follow the current group.
//
// The tables are read when first needed, not while the program starts: when the window is
// first shown, when another window reaches for them through groups(), contacts() or lookup(),
// or when the program finds a pause after the main window's first paint (load()).
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(AppContext& context);
    ~TForm2() override;

    // DBCat, DBPhone and the lookup; each opens the tables first when they are not open yet,
    // which may throw TableError.
    tables::Dataset& groups();
    tables::Dataset& contacts();
    phonebook::ContactLookup& lookup();

    // Opens and reads both tables unless that was done; throws TableError when one cannot be
    // opened (and tries again at the next use).
    void load();
    bool loaded() const { return loaded_; }

    void Add_catClick();
    void Rename_catClick();
    void del_catClick();
    void phone_addClick();
    void phone_editClick();
    void phone_delClick();
    void del_allClick();
    void GPhoneDblClick();
    void btn_importClick();
    void btn_exportClick();
    void btn_exitClick();

    // Re-sorts the current view of one of the two tables, its grid detached meanwhile.
    void SortByField(tables::Dataset& table, const char* field);

    // Makes the group of exactly that name current; false, and no move, when there is none.
    bool selectGroup(const std::string& name);
    std::string currentGroup();
    // The number column's title, which names the field in the message about a bad number.
    QString phoneLabel() const;

    // Writes a contact: a new one (recno 0) or the record it was read from, wherever the
    // current group stands by now. The group it is written to becomes current and is sorted.
    void storeContact(int recno, const std::string& cat, const std::string& name, const std::string& phone,
                      const std::string& oper);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void wireEvents();
    std::string text(const char* key) const;
    int findGroupRow(const std::string& name) const;
    // Sets CAT of the given contacts, which need not be in the current group.
    void moveContacts(const std::vector<int>& recnos, const std::string& group);
    template <typename Handler> void handle(Handler&& handler);

    AppContext& context_;
    tables::Dataset DBCat{"categ.dbf"};
    tables::Dataset DBPhone{"phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"}};
    // The recipient lookup while typing, over every contact of DBPhone.
    phonebook::ContactLookup Lookup{DBPhone};
    bool loaded_ = false;
    std::unique_ptr<Ui::TForm2> ui_;
    ui::DatasetModel* catModel_ = nullptr;
    ui::DatasetModel* phoneModel_ = nullptr;
    // Last: the grids go before the tables they show.
    ui::ChildrenFirst viewsFirst_{this};
};
