#pragma once

#include "gui/WindowGuard.h"
#include <QWidget>
#include <memory>

class QMenu;
struct AppContext;

namespace Ui {
class TForm9;
}

namespace tables {
class Dataset;
}

namespace ui {
class DatasetModel;
}

// The operators window: browses and edits the workspace's operator table. Its changes reach the
// operator list, and so the composer, when it closes.
class TForm9 : public QWidget {
    Q_OBJECT
public:
    explicit TForm9(AppContext& context);
    ~TForm9() override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormActivate();
    void fitColumns();
    void FormClose();
    void AddClick();
    void editClick();
    void delClick();
    void GOperContextPopup(const QPoint& pos);

    tables::Dataset& DBOper() const;

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    std::unique_ptr<Ui::TForm9> ui_;
    ui::DatasetModel* DataSource1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
};
