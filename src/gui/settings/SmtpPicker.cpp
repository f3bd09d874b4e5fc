/*
 * Shows the SMTP servers a search found in a grid and reports the one the user picks. showServers
 * keeps its own copy of the rows, renews the titles through showTexts, fills the grid and brings
 * the window up without blocking. A double click and the Enter key, which eventFilter catches,
 * both end in smtpDblClick, which emits serverChosen and closes the window. A grid row is the
 * index into the kept copy, so the two must stay in the same order.
 */
#include "gui/settings/SmtpPicker.h"

#include "gui/AppContext.h"
#include "rules/StringCatalogue.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui_SmtpPicker.h"

#include <algorithm>

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidgetItem>

// While the window exists the shared context points to it through form5; the destructor takes that
// pointer back.
TForm5::TForm5(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm5>()) {
    // Set before the widths, since a width can only be given to a column that exists.
    ui_->setupUi(this);
    // Beside source, server, port and address: the security and the user name a mail client keeps.
    ui_->smtp->setColumnCount(kColumns);
    const int widths[kColumns] = {70, 188, 56, 225, 120, 110};
    for (int column = 0; column < kColumns; ++column)
        ui_->smtp->setColumnWidth(column, widths[column]);
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(798, 175));
    ui::centerOnScreen(this);
    // The pick runs through the window's guard, so an exception thrown in it does not travel up
    // into Qt's event loop.
    connect(ui_->smtp, &QTableWidget::cellDoubleClicked, this,
            [this](int row) { handle([this, row] { smtpDblClick(row); }); });
    // The filter sees the grid's key presses before the grid itself does, which lets Enter and
    // Escape act on the whole window.
    ui_->smtp->installEventFilter(this);
    context_.form5 = this;
}

TForm5::~TForm5() {
    context_.form5 = nullptr;
}

// The window's own title and headers, or those of the interface language when a language file
// gave them.
void TForm5::showTexts() {
    // Without a catalogue the texts set by setupUi stay.
    const StringCatalogue* catalogue = context_.catalogue();
    if (!catalogue)
        return;
    if (const std::string& caption = catalogue->text("SmtpPickerCaption"); !caption.empty())
        setWindowTitle(ui::toQString(caption));
    // The first column has no key, so the loop starts at 1 and never passes the null pointer to
    // the catalogue.
    const char* keys[kColumns] = {nullptr,          "SmtpPickerServer",   "SmtpPickerPort",
                                  "SmtpPickerMail", "SmtpPickerSecurity", "SmtpPickerUser"};
    for (int column = 1; column < kColumns; ++column) {
        const std::string& header = catalogue->text(keys[column]);
        if (header.empty())
            continue;
        // A column added in code has no header item until one is set; the grid owns the item it is
        // given.
        if (!ui_->smtp->horizontalHeaderItem(column))
            ui_->smtp->setHorizontalHeaderItem(column, new QTableWidgetItem);
        ui_->smtp->horizontalHeaderItem(column)->setText(ui::toQString(header));
    }
}

// The wording for the security cell. An unknown security gives an empty cell, 0 and 1 are worded
// by the catalogue, 2 is STARTTLS and every other value reads as SSL/TLS.
QString TForm5::securityText(const std::optional<int>& security) const {
    const StringCatalogue* catalogue = context_.catalogue();
    if (!security || !catalogue)
        return {};
    switch (*security) {
    case 0:
        return ui::toQString(catalogue->text("SecurityNone"));
    case 1:
        return ui::toQString(catalogue->text("SecurityStartTlsIfOffered"));
    case 2:
        return QStringLiteral("STARTTLS");
    default:
        return QStringLiteral("SSL/TLS");
    }
}

void TForm5::showServers(const std::vector<settings::SmtpServerRow>& rows) {
    // Kept because the cells hold only display text, while a pick hands over the whole row.
    rows_ = rows;
    // Asked for at each showing, so a language chosen since the last one is taken up.
    showTexts();
    QTableWidget* grid = ui_->smtp;
    // Removes the old cells but leaves the headers in place.
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()));
    // The first column names the source and stands apart like a header.
    const QBrush fixed = grid->palette().button();
    for (int r = 0; r < grid->rowCount(); ++r) {
        const settings::SmtpServerRow& found = rows[static_cast<std::size_t>(r)];
        const QString cells[kColumns] = {ui::toQString(found.kind),    ui::toQString(found.server),
                                         QString::number(found.port),  ui::toQString(found.address),
                                         securityText(found.security), ui::toQString(found.user)};
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 0)
                item->setBackground(fixed);
            grid->setItem(r, column, item);
        }
    }
    // A column widens to what it shows (the last one stretches).
    for (int column = 0; column + 1 < kColumns; ++column) {
        // Fitting to the contents can also narrow a column, so the wider of the two widths is
        // kept: a column at 188 whose text needs 150 goes back to 188, one that needs 240 stays at
        // 240.
        const int before = grid->columnWidth(column);
        grid->resizeColumnToContents(column);
        grid->setColumnWidth(column, std::max(before, grid->columnWidth(column)));
    }
    // With a row selected at once, Enter works without touching the mouse.
    if (grid->rowCount() > 0)
        grid->selectRow(0);
    show();
    raise();
    activateWindow();
    grid->setFocus(); // the arrows choose and Enter takes, as a double click does
}

void TForm5::smtpDblClick(int row) {
    // Enter in an empty grid arrives here with row -1, which is ignored and leaves the window
    // open.
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    // A copy, so the row stays valid even if a receiver of the signal has the picker filled again,
    // which replaces rows_.
    const settings::SmtpServerRow picked = rows_[static_cast<std::size_t>(row)];
    emit serverChosen(picked);
    close();
}

void TForm5::smtpKeyPress(const QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
}

bool TForm5::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->smtp && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const int row = ui_->smtp->currentRow();
            handle([this, row] { smtpDblClick(row); });
            // The key is used up here, so the grid does not act on it as well.
            return true;
        }
        smtpKeyPress(key);
        // Escape stops here; other keys, such as the arrows, go on to the grid.
        return key->key() == Qt::Key_Escape;
    }
    return QWidget::eventFilter(watched, event);
}
