#pragma once

#include "gui/WindowGuard.h"
#include "tables/Dataset.h"

#include <QWidget>
#include <memory>
#include <string>

struct AppContext;
class Workspace;

namespace Ui {
class TForm2;
}

namespace ui {
class DataGrid;
class DatasetModel;
} // namespace ui

// The phone book: groups on the left, the contacts of the current group on the right. The group
// and contact tables are the workspace's; the window reads them when it is first shown.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(AppContext& context);
    ~TForm2() override;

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
    void FormClose();
    void wireEvents();
    std::string text(const char* key) const;
    Workspace& data() const;
    // Sets CAT of the given contacts, which need not be in the current group.
    void moveContacts(const std::vector<int>& recnos, const std::string& group);

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    tables::Dataset& DBCat;
    tables::Dataset& DBPhone;
    std::unique_ptr<Ui::TForm2> ui_;
    ui::DatasetModel* catModel_ = nullptr;
    ui::DatasetModel* phoneModel_ = nullptr;
};
