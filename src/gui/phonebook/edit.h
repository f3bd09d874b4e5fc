#pragma once

#include "gui/WindowGuard.h"
#include <QWidget>
#include <memory>
#include <string>

struct AppContext;

namespace Ui {
class TForm3;
}

// The contact dialog; its caption tells adding from editing. In editing mode it writes to the
// contact it was opened for, wherever the phone book's current contact has moved since.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(AppContext& context);
    ~TForm3() override;

    // Fills the group list from the groups in stored order; the current group stays. The list follows
    // every change of the group table.
    void FormCreate();

    void showForAdding();
    void showForEditing(int recno, const std::string& name, const std::string& phone, const std::string& oper);

    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormActivate();
    void FormHide();
    void fillOperators(const std::string& selected);
    void showAndFocus();
    std::string text(const char* key) const;
    void refuse(const char* key, QWidget* field);

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    std::unique_ptr<Ui::TForm3> ui_;
    int recno_ = 0; // the contact being edited
    int groupsToken_ = 0;
};
