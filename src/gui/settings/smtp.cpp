/*
 * Shows the SMTP servers found in a four-column grid and passes the chosen one straight to the
 * main window. showServers copies the rows and fills the grid; a double click leads to
 * smtpDblClick, which looks the row up in that copy by its index, so grid and copy must keep the
 * same order. Escape, caught by the event filter on the grid, closes the window without a choice.
 */
#include "gui/settings/smtp.h"

#include "gui/AppContext.h"
#include "gui/main/main.h"
#include "ui/Guard.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui_smtp.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidgetItem>

TForm5::TForm5(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm5>()) {
    ui_->setupUi(this);
    const int widths[] = {70, 188, 56, 225};
    // The bound matches the four widths above and the four cells built for each row in
    // showServers.
    for (int column = 0; column < 4; ++column)
        ui_->smtp->setColumnWidth(column, widths[column]);
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(568, 175));
    ui::centerOnScreen(this);
    // The guard gets the catalogue as it is at the time of the click, so a later change of
    // language is respected.
    connect(ui_->smtp, &QTableWidget::cellDoubleClicked, this,
            [this](int row) { ui::guarded(*context_.dialogs, this, context_.catalogue(), [this, row] { smtpDblClick(row); }); });
    ui_->smtp->installEventFilter(this);
    context_.form5 = this;
}

TForm5::~TForm5() {
    // The context outlives this window, so the pointer set in the constructor must not be left
    // behind.
    context_.form5 = nullptr;
}

void TForm5::showServers(const std::vector<settings::SmtpServerRow>& rows) {
    // The copy lets the window stay open after the caller's list is gone.
    rows_ = rows;
    QTableWidget* grid = ui_->smtp;
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()));
    // The first column names the source and stands apart like a header.
    const QBrush fixed = grid->palette().button();
    for (int r = 0; r < grid->rowCount(); ++r) {
        const settings::SmtpServerRow& found = rows[static_cast<std::size_t>(r)];
        const QString cells[] = {ui::toQString(found.kind), ui::toQString(found.server), QString::number(found.port),
                                 ui::toQString(found.address)};
        for (int column = 0; column < 4; ++column) {
            // The grid takes ownership of each item in setItem and deletes it when the cells are
            // next cleared.
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 0)
                item->setBackground(fixed);
            grid->setItem(r, column, item);
        }
    }
    if (grid->rowCount() > 0)
        grid->selectRow(0);
    show();
    raise();
    activateWindow();
}

void TForm5::smtpDblClick(int row) {
    // Guards the index into rows_; a row outside the list neither picks nor closes.
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    // The main window is reached through the context and may be absent; the picker then just
    // closes.
    if (context_.form1)
        context_.form1->useSmtpServer(rows_[static_cast<std::size_t>(row)]);
    close();
}

void TForm5::smtpKeyPress(const QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
}

bool TForm5::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->smtp && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        smtpKeyPress(key);
        // True keeps Escape from the grid; every other key returns false and is handled by the
        // grid as usual.
        return key->key() == Qt::Key_Escape;
    }
    return QWidget::eventFilter(watched, event);
}
