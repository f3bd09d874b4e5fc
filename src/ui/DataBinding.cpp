/*
 * Connects widgets to a tables::Dataset by subscribing to its changes. DatasetModel turns a cursor
 * move into currentRowChanged and any other change into a model reset; DataGrid shows those rows
 * and sends the user's selection back as a cursor move, with following_ keeping the two directions
 * from feeding each other. For single fields, FieldLink holds the subscription: DataLabel only
 * displays the text, while DataMemo also writes edits back. The dataset is not owned here and must
 * still be alive when a model or link unsubscribes from it.
 */
#include "ui/DataBinding.h"

#include "tables/Dataset.h"
#include "ui/Text.h"

#include <QHeaderView>

namespace ui {

DatasetModel::DatasetModel(tables::Dataset* dataset, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), dataset_(dataset), columns_(std::move(columns)) {
    attach();
}

DatasetModel::~DatasetModel() {
    detach();
}

void DatasetModel::attach() {
    positions_.clear();
    if (!dataset_)
        return;
    // The callback captures this, so the subscription must end before the model does; the
    // destructor sees to that through detach().
    token_ = dataset_->subscribe([this](tables::Dataset::Change change) {
        if (change == tables::Dataset::Change::Moved) {
            emit currentRowChanged(dataset_->visibleRow());
            return;
        }
        // Anything but a move may have changed rows or fields, so views are told to start afresh
        // and the cached field positions are dropped. A closed dataset reports row -1.
        beginResetModel();
        positions_.clear();
        endResetModel();
        emit currentRowChanged(dataset_->isOpen() ? dataset_->visibleRow() : -1);
    });
}

void DatasetModel::detach() {
    if (dataset_ && token_)
        dataset_->unsubscribe(token_);
    // Zero stands for no subscription, which makes a second detach() harmless.
    token_ = 0;
}

void DatasetModel::setDataset(tables::Dataset* dataset) {
    // The same table again: the rows are as they were, only the current one may have moved.
    if (dataset == dataset_) {
        emit currentRowChanged(dataset_ && dataset_->isOpen() ? dataset_->visibleRow() : -1);
        return;
    }
    // The old subscription has to go before dataset_ is replaced, because its token belongs to the
    // old dataset. The swap sits inside a reset so that views drop the indexes they hold for the
    // old rows.
    beginResetModel();
    detach();
    dataset_ = dataset;
    attach();
    endResetModel();
    emit currentRowChanged(dataset_ && dataset_->isOpen() ? dataset_->visibleRow() : -1);
}

bool DatasetModel::setColumnTitle(const QString& field, const QString& title) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].field.compare(field, Qt::CaseInsensitive) == 0) {
            columns_[i].title = title;
            // DataGrid listens to this signal and widens the column if the new title needs it.
            emit headerDataChanged(Qt::Horizontal, int(i), int(i));
            return true;
        }
    }
    return false;
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell is asked for its children; a flat table has none.
    if (parent.isValid() || !dataset_ || !dataset_->isOpen())
        return 0;
    return dataset_->visibleCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || !dataset_ || !dataset_->isOpen())
        return {};
    // Field positions are looked up at the first cell drawn after a reset and then reused for
    // every cell. The cache is filled from a const method, hence the cast.
    if (positions_.empty()) {
        auto& positions = const_cast<std::vector<int>&>(positions_);
        for (const Column& c : columns_)
            positions.push_back(dataset_->fieldIndex(toCp1251(c.field)));
    }
    const int pos = positions_.at(std::size_t(index.column()));
    // A field that was not found, or a row beyond the present count, gives an empty cell.
    if (pos < 0 || index.row() >= dataset_->visibleCount())
        return {};
    return toQString(dataset_->fieldTextAt(index.row(), pos));
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(columns_.size()))
        return columns_[std::size_t(section)].title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

DataGrid::DataGrid(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

// A column is at least as wide as its title.
void DataGrid::fitTitles() {
    QHeaderView* header = horizontalHeader();
    for (int column = 0; column < header->count(); ++column)
        if (const int needed = header->sectionSizeHint(column); columnWidth(column) < needed)
            setColumnWidth(column, needed);
}

// The model must not be null; view may be, and otherwise is expected to have the model as its
// source. setModel comes first because column widths need the header's sections, and because it
// installs the selection model connected to below. A column width counts characters: 10 at an
// average of 7 pixels gives 10 * 7 + 8 = 78 pixels.
void DataGrid::setDatasetModel(DatasetModel* model, QAbstractProxyModel* view) {
    model_ = model;
    view_ = view;
    setModel(view_ ? static_cast<QAbstractItemModel*>(view_) : model_);
    const int charWidth = fontMetrics().averageCharWidth();
    for (std::size_t i = 0; i < model->columns().size(); ++i)
        if (model->columns()[i].width > 0)
            setColumnWidth(int(i), model->columns()[i].width * charWidth + 8);
    fitTitles();
    // A language file may give a column a longer title than its width holds.
    connect(model_, &QAbstractItemModel::headerDataChanged, this, &DataGrid::fitTitles, Qt::UniqueConnection);
    connect(model, &DatasetModel::currentRowChanged, this, &DataGrid::showCurrentRow);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        // Selection changes made while following_ is set come from the program, not the user, and
        // must not move the cursor.
        if (following_ || !current.isValid() || !model_->dataset())
            return;
        // With a proxy in between, the selected row is in the proxy's order and has to be mapped
        // back to the dataset's.
        const int row = view_ ? view_->mapToSource(current).row() : current.row();
        if (row >= 0 && model_->dataset()->visibleRow() != row)
            model_->dataset()->moveToRow(row);
    });
    if (view_)
        watchView();
    if (model->dataset() && model->dataset()->isOpen())
        showCurrentRow(model->dataset()->visibleRow());
}

// While the view reorders its rows, the selection follows them on its own; that must not move
// the cursor. Afterwards the grid shows the cursor's record again.
void DataGrid::watchView() {
    auto hold = [this] { following_ = true; };
    auto release = [this] {
        following_ = false;
        if (model_->dataset() && model_->dataset()->isOpen())
            showCurrentRow(model_->dataset()->visibleRow());
    };
    // These connections are made after setModel, so on the closing signals the view and its
    // selection model have done their own updating, with following_ still set, before release
    // runs.
    connect(view_, &QAbstractItemModel::modelAboutToBeReset, this, hold);
    connect(view_, &QAbstractItemModel::modelReset, this, release);
    connect(view_, &QAbstractItemModel::layoutAboutToBeChanged, this, hold);
    connect(view_, &QAbstractItemModel::layoutChanged, this, release);
}

// Gives the row in the grid's own order, or -1 when there is no open dataset, no current row, or
// the proxy filters that row out.
int DataGrid::rowOfCursor() const {
    if (!model_ || !model_->dataset() || !model_->dataset()->isOpen())
        return -1;
    const int row = model_->dataset()->visibleRow();
    if (row < 0 || row >= model_->rowCount())
        return -1;
    if (!view_)
        return row;
    return view_->mapFromSource(model_->index(row, 0)).row();
}

void DataGrid::showCurrentRow(int row) {
    following_ = true;
    QModelIndex index;
    if (row >= 0 && row < model_->rowCount()) {
        // Keeps the column the user was in; without a current cell column() is -1, and max makes
        // it 0.
        index = model_->index(row, std::max(0, currentIndex().column()));
        if (view_)
            index = view_->mapFromSource(index);
    }
    // The index is invalid when the cursor is on no row or on one the proxy hides; then no row
    // stays marked as current.
    if (index.isValid())
        setCurrentIndex(index);
    else
        selectionModel()->clearCurrentIndex();
    following_ = false;
}

FieldLink::~FieldLink() {
    if (dataset_ && token_)
        dataset_->unsubscribe(token_);
}

// Replaces an earlier binding, whose token is given back first. The callback is not run here, so
// callers load the initial text themselves.
void FieldLink::bind(tables::Dataset* dataset, const QString& field, std::function<void()> changed) {
    if (dataset_ && token_)
        dataset_->unsubscribe(token_);
    dataset_ = dataset;
    field_ = field;
    token_ = dataset_ ? dataset_->subscribe([changed](tables::Dataset::Change) { changed(); }) : 0;
}

bool FieldLink::onRecord() const {
    return dataset_ && dataset_->isOpen() && dataset_->visibleRow() >= 0;
}

std::string FieldLink::fieldName() const {
    return toCp1251(field_);
}

std::string FieldLink::text() const {
    return onRecord() ? dataset_->fieldText(fieldName()) : std::string();
}

DataMemo::DataMemo(QWidget* parent) : QPlainTextEdit(parent) {
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!loading_)
            userEdited();
    });
}

void DataMemo::bind(tables::Dataset* dataset, const QString& field) {
    link_.bind(dataset, field, [this] { load(); });
    load();
}

void DataMemo::load() {
    // A change reported during an edit is ignored, since reloading would replace the text being
    // typed.
    if (!link_.dataset() || link_.dataset()->isEditing())
        return;
    // setPlainText emits textChanged; the flag keeps that from being taken for typing and starting
    // an edit.
    loading_ = true;
    setPlainText(toQString(link_.text()));
    loading_ = false;
}

// The edit goes into the record buffer at once; the cursor posts it when it next moves.
void DataMemo::userEdited() {
    if (!link_.onRecord())
        return;
    tables::Dataset* dataset = link_.dataset();
    // Only the first keystroke starts the edit; later ones just replace the field's text in it.
    if (!dataset->isEditing())
        dataset->edit();
    dataset->setFieldText(link_.fieldName(), toCp1251(toPlainText()));
}

DataLabel::DataLabel(QWidget* parent) : QLabel(parent) {}

void DataLabel::bind(tables::Dataset* dataset, const QString& field) {
    link_.bind(dataset, field, [this] { setText(toQString(link_.text())); });
    // bind() does not call the callback, so the first text is set here.
    setText(toQString(link_.text()));
}

} // namespace ui
