#pragma once

#include "gui/WindowGuard.h"
#include "tables/Dataset.h"
#include "ui/ChildrenFirst.h"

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

    // A contact typed in another window, stored in the current group; a number that is not one is
    // refused in a box over the asking window, named as this window's number column names it.
    void addTypedContact(QWidget* asker, const std::string& name, const std::string& typedPhone,
                         const std::string& oper);

    // While the main window sends to many, a double click hands back no recipient.
    void setRecipientWanted(bool wanted) { recipientWanted_ = wanted; }

signals:
    // The contact chosen with a double click (or the select button); all empty without one.
    void recipientChosen(const std::string& oper, const std::string& phone, const std::string& name);
    // The window was closed: what lists the groups or the names reads them again.
    void closed();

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
    // The workspace's runs of changes: the contacts' grid lets go of its table meanwhile.
    void changesStarting();
    void changesEnded();

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    tables::Dataset& DBCat;
    tables::Dataset& DBPhone;
    std::unique_ptr<Ui::TForm2> ui_;
    ui::DatasetModel* catModel_ = nullptr;
    ui::DatasetModel* phoneModel_ = nullptr;
    bool recipientWanted_ = true;
    int changeRuns_ = 0;
    // Last: the grids go while the window is whole.
    ui::ChildrenFirst viewsFirst_{this};
};
