/*
 * Shows the operator table in a grid and starts adding, editing or deleting its records. Each
 * activation opens the table, goes to its first record and fits the columns; closing has the
 * workspace read its operator list and then closes the table. Adding and editing are handed to the
 * window in context_.form10, which gets a caption and the texts for its boxes, while deleting
 * happens here after a question. Buttons, menu items and the Ctrl+Delete shortcut lead to the same
 * handlers, run through handle.
 */
#include "gui/operators/oper.h"
#include "ui_oper.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/operators/editoper.h"
#include "rules/StringCatalogue.h"
#include "tables/Dataset.h"
#include "ui/DataBinding.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui/WindowOwner.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>

TForm9::TForm9(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm9>()) {
    ui_->setupUi(this);
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(486, 263));

    DataSource1 = new ui::DatasetModel(&DBOper(),
                                       {{QStringLiteral("OPER"), QStringLiteral("Оператор"), 30},
                                        {QStringLiteral("PRED"), QStringLiteral("Код оператора"), 7},
                                        {QStringLiteral("POST"), QStringLiteral("Почтовый домен"), 0}},
                                       this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    ui_->GOper->setDatasetModel(DataSource1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(ui_->PopupAdd);
    PopupMenu1->addAction(ui_->PopupEdit);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ui_->PopupDel);

    connect(ui_->Add, &QToolButton::clicked, this, [this] { handle([this] { AddClick(); }); });
    connect(ui_->edit, &QToolButton::clicked, this, [this] { handle([this] { editClick(); }); });
    connect(ui_->del, &QToolButton::clicked, this, [this] { handle([this] { delClick(); }); });
    // Goes through closeEvent, so the button ends the window just as its close box does.
    connect(ui_->btn_exit, &QToolButton::clicked, this, &QWidget::close);
    connect(ui_->PopupAdd, &QAction::triggered, this, [this] { handle([this] { AddClick(); }); });
    connect(ui_->PopupEdit, &QAction::triggered, this, [this] { handle([this] { editClick(); }); });
    connect(ui_->PopupDel, &QAction::triggered, this, [this] { handle([this] { delClick(); }); });
    connect(ui_->GOper, &QWidget::customContextMenuRequested, this, &TForm9::GOperContextPopup);
    // The grid's own way of deleting a row asks first, as the delete button does.
    auto* deleteRow = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), ui_->GOper, nullptr, nullptr,
                                    Qt::WidgetWithChildrenShortcut);
    connect(deleteRow, &QShortcut::activated, this, [this] { handle([this] { delClick(); }); });

    context_.form9 = this;
}

TForm9::~TForm9() {
    // The context holds a bare pointer to this window, so it is cleared before the window is gone.
    context_.form9 = nullptr;
}

tables::Dataset& TForm9::DBOper() const {
    return context_.workspace->DBOper;
}

// Every activation, the first one included: after the editor the grid starts from the top again.
void TForm9::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (ui::becameActive(this, event))
        handle([this] { FormActivate(); });
}

void TForm9::closeEvent(QCloseEvent* event) {
    handle([this] { FormClose(); });
    event->accept();
}

void TForm9::FormActivate() {
    // FormClose closes the table, while a return from the editor finds it still open, so open() is
    // called in both states.
    DBOper().open();
    DBOper().first();
    fitColumns();
}

// Each column as wide as its title and its longest entry; the window grows to show them all,
// as far as the screen leaves room, and the grid scrolls beyond that.
void TForm9::fitColumns() {
    ui::DataGrid* grid = ui_->GOper;
    QHeaderView* header = grid->horizontalHeader();
    const bool stretch = header->stretchLastSection();
    // A stretched last column would be laid out to fill the room again and would not keep the
    // width measured here.
    header->setStretchLastSection(false);
    int total = 0;
    for (int column = 0; column < header->count(); ++column) {
        // A stretched last column holds the room left over, not a width of its own.
        const int before = stretch && column == header->count() - 1 ? 0 : header->sectionSize(column);
        grid->resizeColumnToContents(column);
        // A column never gets narrower than it was: at 120 pixels with contents of 90 it stays
        // 120, with contents of 150 it becomes 150.
        grid->setColumnWidth(column, std::max(before, grid->columnWidth(column)));
        total += grid->columnWidth(column);
    }
    header->setStretchLastSection(stretch);
    // The scroll bar's width is counted even while the bar is hidden. Columns of 500, a frame of 1
    // and a bar of 16 want 518; a grid of 470 then widens the window by 48.
    const int wanted = total + 2 * grid->frameWidth() + grid->verticalScrollBar()->sizeHint().width();
    if (const int missing = wanted - grid->width(); missing > 0)
        ui::fitFixedSize(this, QSize(width() + missing, height()));
}

void TForm9::FormClose() {
    // The list is read before the table closes, and open() makes sure that it is open by then.
    DBOper().open();
    context_.workspace->readOperators();
    DBOper().close();
}

void TForm9::AddClick() {
    if (!context_.form10)
        return;
    // The caption has to be the catalogue's text unchanged, or the editor would take the new
    // record for an edited one.
    context_.form10->open(ui::toQString(context_.catalogue()->text("strnew")), {}, {}, {});
}

void TForm9::editClick() {
    if (DBOper().eof() || !context_.form10)
        return;
    // The box holds the domain without its first character, whatever that character is.
    const std::string post = DBOper().fieldText("POST");
    // A POST of "@abc" is shown as "abc". An empty one is passed as it is, since substr(1) would
    // throw on it.
    context_.form10->open(ui::toQString(context_.catalogue()->text("stredit")),
                          ui::toQString(DBOper().fieldText("OPER")), ui::toQString(DBOper().fieldText("PRED")),
                          ui::toQString(post.empty() ? post : post.substr(1)));
}

void TForm9::delClick() {
    if (DBOper().eof())
        return;
    if (context_.dialogs->askYesNo(this, ui::toQString(context_.catalogue()->text("StrDelRecord"))))
        DBOper().deleteRecord();
}

void TForm9::GOperContextPopup(const QPoint& pos) {
    // The position is in the viewport's coordinates, below the header; mapping it from the grid
    // itself would misplace the menu.
    PopupMenu1->popup(ui_->GOper->viewport()->mapToGlobal(pos));
}
