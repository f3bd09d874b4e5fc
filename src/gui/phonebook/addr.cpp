#include "gui/phonebook/addr.h"

#include "ui_addr.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"

#include <QCloseEvent>
#include <QWindow>
#include <algorithm>

TForm7::TForm7(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm7>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("Form7"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(context_.state.widthName, 299));
    // The width is the user's within its bounds; the height follows the main window.
    setMinimumSize(kMinWidth, 0);
    setMaximumSize(kMaxWidth, QWIDGETSIZE_MAX);
    ui_->box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(ui_->cat, &QComboBox::activated, this, [this] { handle([this] { catChange(); }); });
    connect(ui_->box, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { handle([this, item] { boxClick(item->text()); }); });
    connect(ui_->box, &QListWidget::itemSelectionChanged, this, &TForm7::announceSelection);
    // Reading the phone book refreshes the lists.
    connect(context_.workspace, &Workspace::phoneBookRead, this, [this] { handle([this] { FormCreate(); }); });
    context_.form7 = this;
    resize(std::clamp(context_.state.widthName, kMinWidth, kMaxWidth), height());
}

// Program end: the group shown and the width go back to the settings. Lists never filled
// would have shown the phone book's current group.
TForm7::~TForm7() {
    if (!stale_)
        context_.state.group = ui::toCp1251(ui_->cat->currentText());
    else if (context_.workspace->phoneBookLoaded())
        context_.state.group = context_.workspace->currentGroup();
    context_.state.widthName = width();
    if (anchor_)
        anchor_->removeEventFilter(this);
    context_.form7 = nullptr;
}

void TForm7::FormCreate() {
    if (!isVisible()) {
        stale_ = true;
        ui_->cat->clear();
        ui_->box->clear();
        announceSelection();
        return;
    }
    Workspace& book = *context_.workspace;
    // Reading the phone book refreshes this window too: that comes first.
    book.loadPhoneBook();
    stale_ = false;
    ui_->cat->clear();
    for (int row = 0; row < book.groups().visibleCount(); ++row)
        ui_->cat->addItem(ui::toQString(book.groups().fieldTextAt(row, 0)));
    ui_->cat->setCurrentIndex(
        book.groups().isEmpty() ? -1 : ui_->cat->findText(ui::toQString(book.currentGroup()), Qt::MatchExactly));
    resize(std::clamp(context_.state.widthName, kMinWidth, kMaxWidth), height());
    RefreshBox();
}

// The names are read from the rows of the view, so the current contact does not move.
void TForm7::RefreshBox() {
    ui_->box->clear();
    const tables::Dataset& contacts = context_.workspace->contacts();
    const int name = contacts.fieldIndex("NAME");
    QStringList names;
    names.reserve(contacts.visibleCount());
    for (int row = 0; row < contacts.visibleCount(); ++row)
        names << ui::toQString(contacts.fieldTextAt(row, name));
    ui_->box->addItems(names);
    announceSelection();
}

void TForm7::announceSelection() {
    emit namesSelected(selectedNames());
}

void TForm7::catChange() {
    context_.workspace->selectGroup(ui::toCp1251(ui_->cat->currentText()));
    RefreshBox();
}

void TForm7::boxClick(const QString& clicked) {
    if (multiple_)
        return;
    const tables::Dataset& contacts = context_.workspace->contacts();
    const std::string name = ui::toCp1251(clicked);
    const int namePos = contacts.fieldIndex("NAME");
    for (int row = 0; row < contacts.visibleCount(); ++row) {
        if (contacts.fieldTextAt(row, namePos) == name) {
            emit recipientChosen(contacts.fieldTextAt(row, contacts.fieldIndex("OPER")),
                                 contacts.fieldTextAt(row, contacts.fieldIndex("PHONE")), name);
            return;
        }
    }
}

void TForm7::setMultipleSelection(bool on) {
    multiple_ = on;
    ui_->box->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    announceSelection();
}

void TForm7::followWindow(QWidget* anchor) {
    if (anchor_)
        anchor_->removeEventFilter(this);
    anchor_ = anchor;
    if (anchor_)
        anchor_->installEventFilter(this);
}

std::vector<std::string> TForm7::selectedNames() const {
    std::vector<std::string> names;
    if (stale_)
        return names; // a refreshed list has nothing selected
    for (int row = 0; row < ui_->box->count(); ++row)
        if (ui_->box->item(row)->isSelected())
            names.push_back(ui::toCp1251(ui_->box->item(row)->text()));
    return names;
}

void TForm7::dock() {
    if (!anchor_)
        return;
    const QRect outer = ui::frameGeometryOf(anchor_);
    // Our own frame is known once the window is mapped; until then the client height is a guess.
    const int frameHeight = ui::frameGeometryOf(this).height() - geometry().height();
    setFixedHeight(std::max(1, outer.height() - frameHeight));
    move(outer.left() + outer.width(), outer.top());
}

void TForm7::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible())
        dock();
}

void TForm7::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormCanResize();
}

void TForm7::FormCanResize() {
    const int inner = width() - 8;
    ui_->cat->setFixedWidth(inner);
    ui_->box->setFixedWidth(inner);
}

void TForm7::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_)
        handle([this] { FormCreate(); });
    if (windowHandle() && !watchingExpose_) {
        windowHandle()->installEventFilter(this);
        watchingExpose_ = true;
    }
    dock();
}

// After the first expose the frame margins are known: dock again with them. The window it stands
// beside is followed as it moves and is resized.
bool TForm7::eventFilter(QObject* watched, QEvent* event) {
    if (isVisible() && ((watched == windowHandle() && event->type() == QEvent::Expose) ||
                        (watched == anchor_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))))
        dock();
    return QWidget::eventFilter(watched, event);
}

void TForm7::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}
