#pragma once

#include "gui/WindowGuard.h"
#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "ui/ChildrenFirst.h"

#include <QWidget>
#include <memory>

struct AppContext;
class ArchiveView;
class DeliveryColumn;

namespace Ui {
class TForm6;
}

namespace ui {
class DatasetModel;
}

// The message archive: the outbox and the sent messages, the workspace's tables, which it opens
// when it is created and which stay open until the end of the program; queueing and sending
// work on them.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    explicit TForm6(AppContext& context);
    ~TForm6() override;

    // The table the window shows, DSOut or DSSent.
    tables::Dataset* CurrentArchiveTable() const { return current_; }

    // Opening from the main window: the outbox when messages wait, else the sent archive.
    void ShowArchive();

    // Handlers, named after their controls.
    void mesChange();
    void DBGrid1DblClick();
    void sent_mesClick();
    void del_mesClick();
    void DelAll_MesClick();
    void btn_exitClick();

    // While a run sends the outbox it owns both tables: what would change them is disabled.
    void SendingChanged(bool running);

signals:
    // A sent message taken back: its recipient and sender first (the window then hides), then
    // its text; a message of the outbox hands back its text alone.
    void recipientTaken(const tables::MessageRecord& record);
    void messageTaken(const std::string& message);
    // The send button: the outbox is to be sent.
    void sendRequested();
    // Messages were deleted: the count of unsent ones may be another.
    void outboxEdited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void wireEvents();
    void bindControls(tables::Dataset* table);
    bool showingOutbox() const { return current_ == &DSOut; }
    void enableForView();
    // Whether the grid shows the record the cursor stands on; a search can hide it.
    bool currentShown() const;
    void FindChange();
    void CursorToShownRecord();
    void DBGrid1TitleClick(int column);
    void DBGrid1CtrlDelete();
    void DBMemo1Escape();

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    std::unique_ptr<Ui::TForm6> ui_;
    ui::DatasetModel* model_ = nullptr;
    ArchiveView* view_ = nullptr;
    DeliveryColumn* delivery_ = nullptr;
    tables::Dataset& DSOut;
    tables::Dataset& DSSent;
    tables::Dataset* current_ = &DSOut;
    bool sending_ = false;
    QString memoOnFocus_;         // the memo's text when it last got the focus
    bool editingOnFocus_ = false; // whether the record already had changes then
    // Last: the grid, texts and memo go while the window is whole.
    ui::ChildrenFirst viewsFirst_{this};
};
