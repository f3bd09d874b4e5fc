/*
 * Shows one of two message tables, DSOut or DSSent, in a grid with a bound memo and three bound
 * texts, and lets the user search, sort, delete, reuse or send messages. The combo box picks the
 * table: mesChange() sets current_, rebinds the controls and adjusts what is enabled, and the
 * other actions work on current_. The grid goes through an ArchiveView, so its rows are not table
 * rows, and the search moves the table's cursor to a visible record. While sending_ is set,
 * deleting and editing are locked. User actions run through handle(), and results leave as
 * signals.
 */
#include "gui/sending/ArchiveWindow.h"
#include "ui_ArchiveWindow.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/sending/ArchiveView.h"
#include "gui/sending/DeliveryColumn.h"
#include "rules/StringCatalogue.h"
#include "ui/DataBinding.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace {

QString catalogueText(const AppContext& context, const char* key) {
    // Without a catalogue the text is empty, so a question can still be asked.
    const StringCatalogue* catalogue = context.catalogue();
    return catalogue ? ui::toQString(catalogue->text(key)) : QString();
}

} // namespace

TForm6::TForm6(AppContext& context)
    : context_(context), ui_(std::make_unique<Ui::TForm6>()), DSOut(context.workspace->DSOut),
      DSSent(context.workspace->DSSent) {
    ui_->setupUi(this);
    ui::setFrame(this, ui::Frame::Sizeable, QSize(640, 441));
    ui::centerOnScreen(this);
    DSOut.open();
    DSSent.open();

    model_ = new ui::DatasetModel(&DSOut,
                                  {{"DATE", QStringLiteral("Дата"), 0},
                                   {"TIME", QStringLiteral("Время"), 0},
                                   {"NAME", QStringLiteral("Имя"), 30},
                                   {"NOMB", QStringLiteral("Номер"), 0},
                                   {"OPER", QStringLiteral("Оператор"), 30},
                                   {"FROM", QStringLiteral("Отправитель"), 0}},
                                  this);
    // The view sits on the model and the grid gets both, so sorting and searching change what the
    // grid shows but not the table.
    view_ = new ArchiveView(model_, this);
    ui_->DBGrid1->setDatasetModel(model_, view_);
    delivery_ = new DeliveryColumn(context_, *view_, *ui_->layoutToolBar, this);
    // A search of a large archive finishes after the keystroke; the cursor then goes to what it found.
    connect(view_, &ArchiveView::searchCompleted, this, [this] { handle([this] { CursorToShownRecord(); }); });
    QHeaderView* titles = ui_->DBGrid1->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setSortIndicatorShown(false);
    bindControls(&DSOut);
    // The controls are connected only after the model, the view and the bindings exist, as the
    // slots use all of them.
    wireEvents();
    context_.form6 = this;
}

// The controls let go of the tables, which stay open for whoever else uses them.
TForm6::~TForm6() {
    bindControls(nullptr);
    context_.form6 = nullptr;
}

// DataSource1: the grid, the three texts and the memo follow one table.
void TForm6::bindControls(tables::Dataset* table) {
    // A null table detaches everything at once; the destructor and DelAll_MesClick() rely on that.
    model_->setDataset(table);
    ui_->DBText1->bind(table, "NAME");
    ui_->DBText2->bind(table, "NOMB");
    ui_->DBText3->bind(table, "OPER");
    ui_->DBMemo1->bind(table, "MESSAGE");
}

void TForm6::wireEvents() {
    connect(ui_->mes, &QComboBox::currentIndexChanged, this, [this] { handle([this] { mesChange(); }); });
    connect(ui_->sel_mes, &QToolButton::clicked, this, [this] { handle([this] { DBGrid1DblClick(); }); });
    connect(ui_->sent_mes, &QToolButton::clicked, this, [this] { handle([this] { sent_mesClick(); }); });
    connect(ui_->del_mes, &QToolButton::clicked, this, [this] { handle([this] { del_mesClick(); }); });
    connect(ui_->DelAll_Mes, &QToolButton::clicked, this, [this] { handle([this] { DelAll_MesClick(); }); });
    connect(ui_->btn_exit, &QToolButton::clicked, this, [this] { handle([this] { btn_exitClick(); }); });
    connect(ui_->Find, &QLineEdit::textChanged, this, [this] { handle([this] { FindChange(); }); });
    connect(ui_->DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { handle([this, column] { DBGrid1TitleClick(column); }); });
    // Key presses reach the grid itself but mouse events reach its viewport, so both need the
    // filter.
    ui_->DBGrid1->installEventFilter(this);
    ui_->DBGrid1->viewport()->installEventFilter(this);
    ui_->DBMemo1->installEventFilter(this);
}

bool TForm6::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->DBGrid1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        handle([this] { DBGrid1DblClick(); });
        // Taking the event here keeps the grid from reacting to the double click as well.
        return true;
    }
    if (watched == ui_->DBMemo1 && event->type() == QEvent::FocusIn) {
        // Remembers the text and whether an edit was already under way, so that DBMemo1Escape()
        // knows how much to undo.
        memoOnFocus_ = ui_->DBMemo1->toPlainText();
        editingOnFocus_ = current_->isEditing();
    }
    if (event->type() == QEvent::KeyPress && (watched == ui_->DBGrid1 || watched == ui_->DBMemo1)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Escape closes without moving the cursor: an edit stays pending until it next moves.
            handle([this, watched] {
                if (watched == ui_->DBMemo1)
                    DBMemo1Escape();
                hide();
            });
            return true;
        }
        // The modifiers must be exactly Ctrl; Ctrl+Shift+Delete goes on to the grid.
        if (watched == ui_->DBGrid1 && key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            handle([this] { DBGrid1CtrlDelete(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm6::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen first catches up with table changes missed while hidden; only then does
    // reading ahead make sense.
    view_->setOnScreen(true);
    view_->setReadAhead(true);
    delivery_->setOnScreen(true);
}

void TForm6::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // This stops only the reading done in advance. A search still incomplete goes on reading in
    // the background.
    view_->setReadAhead(false);
    view_->setOnScreen(false);
    delivery_->setOnScreen(false);
}

void TForm6::ShowArchive() {
    {
        // The signal is blocked so that mesChange() runs once, by the call below, which is needed
        // anyway when the index does not change. Item 0 is DSOut and item 1 is DSSent, so an empty
        // DSOut opens the window on DSSent.
        const QSignalBlocker quiet(ui_->mes);
        ui_->mes->setCurrentIndex(DSOut.isEmpty() ? 1 : 0);
    }
    mesChange();
    show();
    raise();
    activateWindow();
}

void TForm6::mesChange() {
    const int item = ui_->mes->currentIndex();
    // Any other index, such as -1 for no selection, keeps the current table. current_ has to be
    // set before enableForView() and the rebinding, which go by it.
    if (item == 0 || item == 1) {
        current_ = item == 0 ? &DSOut : &DSSent;
        enableForView();
    }
    bindControls(current_);
    delivery_->showFor(!showingOutbox());
    // Both cursors are moved whichever table is shown: DSOut to its first record, DSSent to its
    // last.
    DSOut.first();
    DSSent.last();
}

// Combines the shown table with sending_: messages can be taken only from the sent table, sending
// and editing need the outbox with no sending under way, and deleting is possible in either table
// unless sending runs.
void TForm6::enableForView() {
    const bool outbox = showingOutbox();
    ui_->sel_mes->setEnabled(!outbox);
    ui_->sent_mes->setEnabled(outbox && !sending_);
    ui_->DBMemo1->setReadOnly(!outbox || sending_);
    ui_->del_mes->setEnabled(!sending_);
    ui_->DelAll_Mes->setEnabled(!sending_);
}

void TForm6::SendingChanged(bool running) {
    sending_ = running;
    enableForView();
}

bool TForm6::currentShown() const {
    // A stale view has no rows, and the cursor's record would then wrongly count as hidden by the
    // search.
    view_->catchUp();
    return !view_->narrowed() || ui_->DBGrid1->rowOfCursor() >= 0;
}

void TForm6::DBGrid1DblClick() {
    if (!currentShown())
        return;
    // The record is read before any signal goes out, so both signals speak of the same message
    // even if a receiver moves the cursor. A sent message gives its recipient and its text, an
    // outbox message only its text.
    const tables::MessageRecord record = tables::readMessage(*current_);
    if (!showingOutbox()) {
        emit recipientTaken(record);
        hide();
    }
    emit messageTaken(record.message);
}

void TForm6::sent_mesClick() {
    if (showingOutbox())
        DSOut.first();
    // The window is gone before the request is emitted, so whatever the receiver shows is not
    // covered by it.
    hide();
    emit sendRequested();
}

void TForm6::del_mesClick() {
    // Without a current record, or with one the search hides, nothing is asked or deleted.
    if (current_->visibleRow() < 0 || !currentShown())
        return;
    if (!context_.dialogs->askYesNo(this, catalogueText(context_, "StrDelRecord")))
        return;
    current_->deleteRecord();
    emit outboxEdited();
}

void TForm6::DelAll_MesClick() {
    // An empty table skips the question, but the signal below is still sent.
    if (!current_->isEmpty()) {
        if (!context_.dialogs->askYesNo(this, catalogueText(context_, "DelAll")))
            return;
        // The grid, its view, the bound texts and the memo would each follow every single deletion.
        bindControls(nullptr);
        // If a deletion fails midway, the controls are bound again before the exception goes on;
        // otherwise the window would stay detached from its table.
        try {
            // The loop has no step of its own: it counts on each deletion leaving the cursor on
            // the following record, until the end is reached.
            for (current_->first(); !current_->eof();)
                current_->deleteRecord();
        } catch (...) {
            bindControls(current_);
            throw;
        }
        bindControls(current_);
    }
    emit outboxEdited();
}

void TForm6::btn_exitClick() {
    hide();
    if (showingOutbox())
        DSOut.first();
}

// Ctrl+Delete in the grid asks first and leaves the unsent count as it was.
void TForm6::DBGrid1CtrlDelete() {
    // The key works without the delete button, so the lock during sending has to be checked here
    // too.
    if (sending_ || current_->visibleRow() < 0 || !currentShown())
        return;
    if (context_.dialogs->askYesNo(this, catalogueText(context_, "StrDelRecord")))
        current_->deleteRecord();
}

void TForm6::DBMemo1Escape() {
    if (ui_->DBMemo1->isReadOnly() || ui_->DBMemo1->toPlainText() == memoOnFocus_)
        return;
    // If the edit began after the memo got the focus, the whole edit is cancelled. If one was
    // already pending, only the memo's text goes back, so that earlier changes to the record are
    // not lost.
    if (!editingOnFocus_)
        current_->cancel(); // the memo shows the stored text again
    else
        ui_->DBMemo1->setPlainText(memoOnFocus_);
}

void TForm6::DBGrid1TitleClick(int column) {
    QHeaderView* titles = ui_->DBGrid1->horizontalHeader();
    // A click on the sorted column turns the order round; a third click gives the table's order back.
    Qt::SortOrder order = Qt::AscendingOrder;
    if (view_->sortColumn() == column) {
        if (view_->sortOrder() == Qt::DescendingOrder)
            column = -1;
        else
            order = Qt::DescendingOrder;
    }
    // After the third click column is -1, which the view takes as the table's order, and the arrow
    // is hidden.
    view_->sortBy(column, order);
    titles->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        titles->setSortIndicator(column, order);
}

// The cursor stays on a record the grid shows, so that the buttons act on what is seen.
void TForm6::FindChange() {
    view_->setSearchText(ui_->Find->text());
    CursorToShownRecord();
}

void TForm6::CursorToShownRecord() {
    view_->catchUp();
    // The cursor moves only if a search hides its record and something was found. The first view
    // row is mapped back because moveToRow() takes a row of the table. When nothing matches the
    // cursor stays, and currentShown() holds back the actions on it.
    if (view_->narrowed() && ui_->DBGrid1->rowOfCursor() < 0 && view_->rowCount() > 0)
        current_->moveToRow(view_->mapToSource(view_->index(0, 0)).row());
}
