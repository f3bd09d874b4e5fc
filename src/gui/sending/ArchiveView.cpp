/*
 * Puts a sorted, searched and filtered view over a table model without touching the table or its
 * cursor. arrange() orders all source rows into arranged_, and narrow() then picks from that list
 * the rows that match the search text and the delivery filter and builds the maps between view and
 * source rows, so arrange() has to run first. Both run between beginResetModel() and
 * endResetModel(). Search texts are read in short slices, on a keystroke or from a zero-interval
 * timer. A source reset while the view is off screen only marks it stale, and catchUp() does the
 * work later.
 */
#include "gui/sending/ArchiveView.h"

#include "tables/Dataset.h"
#include "text/Codepage.h"
#include "ui/DataBinding.h"
#include "ui/Text.h"

#include <QChar>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

namespace {

// Lower case for windows-1251 bytes, Cyrillic letters included.
const std::array<char, 256>& foldTable() {
    // The table is built once, on the first call, by taking each byte to Unicode, to lower case
    // and back to windows-1251.
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char32_t lower =
                QChar::toLower(static_cast<char32_t>(codepage::cp1251ToUnicode(static_cast<unsigned char>(b))));
            const char folded = codepage::unicodeToCp1251(lower);
            // A '?' that comes from any other byte means the lower-case letter has no place in the
            // code page; the byte then stands for itself, so that it does not match a real
            // question mark.
            t[std::size_t(b)] = folded == '?' && b != '?' ? char(b) : folded;
        }
        return t;
    }();
    return table;
}

void appendFolded(std::string& out, std::string_view text) {
    const auto& fold = foldTable();
    // The cast matters where char is signed: a Cyrillic byte would otherwise become a negative
    // index.
    for (char c : text)
        out.push_back(fold[static_cast<unsigned char>(c)]);
}

std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendFolded(out, text);
    return out;
}

// Alphabetical order of the folded windows-1251 bytes: Latin first, then the Russian and Ukrainian
// letters in the order of the alphabet (ґ after г, ё and є after е, і and ї after и, ў after у),
// then the other signs in their code order.
const std::array<char, 256>& collationTable() {
    static const std::array<char, 256> table = [] {
        // Ranks start at 0x80, above all ASCII, which puts Cyrillic after Latin: а gets 0x80, г
        // 0x83, ґ 0x84 and д 0x85.
        const std::string letters = codepage::utf8ToCp1251("абвгґдеёєжзиіїйклмнопрстуўфхцчшщъыьэюя");
        std::array<int, 256> rank{};
        rank.fill(-1);
        int next = 0x80;
        for (char c : letters)
            rank[static_cast<unsigned char>(c)] = next++;
        // Only bytes that are their own lower case get a rank here. A capital is left at -1,
        // because it takes the rank of its small letter below.
        for (int b = 0x80; b < 256; ++b)
            if (rank[std::size_t(b)] < 0 && foldTable()[std::size_t(b)] == char(b))
                rank[std::size_t(b)] = next++;
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const auto f = static_cast<unsigned char>(foldTable()[std::size_t(b)]);
            // ASCII keeps its folded code, and the upper half goes through the folded byte to its
            // rank, so Д and д both become 0x85. Keys built from these bytes order correctly
            // because std::string compares its characters as unsigned.
            t[std::size_t(b)] = b < 0x80 ? foldTable()[std::size_t(b)] : char(rank[f] < 0 ? 0xFF : rank[f]);
        }
        return t;
    }();
    return table;
}

std::string collationKey(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(collationTable()[static_cast<unsigned char>(c)]);
    return out;
}

// What a column sorts by: dates by day, numbers by value, texts without regard to letter case.
struct SortKey {
    // A column fills one of the two members and leaves the other equal in all keys, so the
    // member-wise comparison, number first, is decided by the filled one.
    long long number = 0;
    std::string text;
    auto operator<=>(const SortKey&) const = default;
};

SortKey sortKey(const std::string& field, const std::string& value) {
    SortKey key;
    if (field == "DATE") {
        // Year, month and day change places so that text order is date order: "05.03.2024" becomes
        // "20240305". A value of another length keeps an empty key and comes before the dates in
        // ascending order.
        if (value.size() == 10) // dd.mm.yyyy
            key.text = value.substr(6, 4) + value.substr(3, 2) + value.substr(0, 2);
    } else if (field == "NOMB") {
        // Only the leading digits count, so "0501234567" gives 501234567. When nothing can be
        // parsed or the value overflows, the number stays 0.
        std::from_chars(value.data(), value.data() + value.size(), key.number);
    } else {
        key.text = collationKey(value);
    }
    return key;
}

// What one slice of reading in a pause between events may take.
constexpr int kSliceReadMs = 4;

} // namespace

ArchiveView::ArchiveView(ui::DatasetModel* source, QObject* parent) : QAbstractProxyModel(parent), source_(source) {
    // A single shot with no delay fires once the event loop has dealt with what is waiting, and
    // each slice has to ask for the next one.
    readTimer_.setSingleShot(true);
    readTimer_.setInterval(0);
    connect(&readTimer_, &QTimer::timeout, this, &ArchiveView::readAheadSlice);
    QAbstractProxyModel::setSourceModel(source);
    // The reset is opened before the source changes and closed after the maps are rebuilt, so
    // attached views never use old indexes with new rows.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        sourceReset();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    sourceReset();
}

// Expects an open model reset, or the constructor, where nobody is attached yet. The search texts
// are dropped first because they are stored by row, and the rows may now hold other records.
void ArchiveView::sourceReset() {
    search_.clear();
    searchRead_ = 0;
    if (!onScreen_) {
        stale_ = true;
        partial_ = false;
        arranged_.clear();
        rows_.clear();
        viewRowOf_.clear();
        return;
    }
    stale_ = false;
    arrange();
    narrow();
    scheduleReadAhead();
}

// Going off screen leaves the present rows alone; they are dropped only if the source is reset
// meanwhile.
void ArchiveView::setOnScreen(bool on) {
    onScreen_ = on;
    if (on)
        catchUp();
}

void ArchiveView::catchUp() {
    if (!stale_)
        return;
    beginResetModel();
    stale_ = false;
    arrange();
    narrow();
    endResetModel();
    scheduleReadAhead();
}

void ArchiveView::sortBy(int column, Qt::SortOrder order) {
    beginResetModel();
    // A column that is neither the source's nor the delivery column falls back to -1, the table's
    // order.
    sortColumn_ = column >= 0 && (column < source_->columnCount() || column == deliveryColumn()) ? column : -1;
    sortOrder_ = order;
    // A stale view only remembers the choice; catchUp() applies it.
    if (!stale_) {
        arrange();
        narrow();
    }
    endResetModel();
}

void ArchiveView::setSearchText(const QString& text) {
    const std::string needle = folded(ui::toCp1251(text));
    // The folded texts are compared, so changing "анна" to "Анна" causes no reset.
    if (needle == needle_)
        return;
    beginResetModel();
    needle_ = needle;
    if (!stale_)
        narrow();
    endResetModel();
}

// Starts from the table's order, 0, 1, 2 and so on, and each early return leaves it at that. Keys
// are worked out once per row and looked up by source row, so the sort does not read the table
// again at each comparison.
void ArchiveView::arrange() {
    const int n = source_->rowCount();
    arranged_.resize(std::size_t(n));
    std::iota(arranged_.begin(), arranged_.end(), 0);
    const tables::Dataset* table = source_->dataset();
    if (sortColumn_ < 0 || n == 0 || !table)
        return;
    std::vector<SortKey> keys(static_cast<std::size_t>(n));
    // An index past the source's own columns is the delivery column. Its key puts the state above
    // the time: a state of value 1 at time 1700000000 gives 2 * 100000000000 + 1700000000 =
    // 201700000000. Times stay far below the factor, so they only decide between equal states, and
    // a row without a mark keeps 0.
    if (sortColumn_ >= source_->columnCount()) {
        if (!deliveryShown_)
            return;
        // How far each got, in the order of the states, then when; the messages without a state first.
        for (int row = 0; row < n; ++row)
            if (const DeliveryMark* mark = markOf(row))
                keys[std::size_t(row)].number = (static_cast<long long>(mark->state) + 1) * 100000000000LL + mark->time;
    } else {
        const std::string field = ui::toCp1251(source_->columns()[std::size_t(sortColumn_)].field);
        const int pos = table->fieldIndex(field);
        if (pos < 0)
            return;
        for (int row = 0; row < n; ++row)
            keys[std::size_t(row)] = sortKey(field, table->fieldTextAt(row, pos));
    }
    // Equal keys keep the order of the table, in both directions.
    if (sortOrder_ == Qt::AscendingOrder)
        std::stable_sort(arranged_.begin(), arranged_.end(),
                         [&](int a, int b) { return keys[std::size_t(a)] < keys[std::size_t(b)]; });
    else
        std::stable_sort(arranged_.begin(), arranged_.end(),
                         [&](int a, int b) { return keys[std::size_t(b)] < keys[std::size_t(a)]; });
}

// The texts of the whole table are read once, row by row in the table's order, and kept until
// the table changes. Reads on from the last row read until the time limit is used up; true when
// every row has been read.
bool ArchiveView::readSearchTextsFor(int milliseconds) {
    const tables::Dataset* table = source_->dataset();
    const int n = source_->rowCount();
    // With no table or no rows left there is nothing to wait for, which counts as complete.
    if (!table || searchRead_ >= n)
        return true;
    if (int(search_.size()) != n)
        search_.resize(std::size_t(n));
    const int name = table->fieldIndex("NAME");
    const int nomb = table->fieldIndex("NOMB");
    const int message = table->fieldIndex("MESSAGE");
    QElapsedTimer clock;
    clock.start();
    while (searchRead_ < n) {
        std::string& s = search_[std::size_t(searchRead_)];
        s.clear();
        // A separator that no search text holds keeps a match from running across two fields.
        for (int pos : {name, nomb, message}) {
            if (pos < 0)
                continue;
            appendFolded(s, table->fieldTextAt(searchRead_, pos));
            s.push_back('\n');
        }
        ++searchRead_;
        // The clock is looked at after every 64th row only, so a call makes progress even with a
        // limit of 0: a table of 200 rows then stops at 64, 128 and 192 and is complete on the
        // fourth call.
        if ((searchRead_ & 63) == 0 && clock.elapsed() >= milliseconds)
            break;
    }
    return searchRead_ >= n;
}

void ArchiveView::setReadAhead(bool on) {
    readAhead_ = on;
    scheduleReadAhead();
}

void ArchiveView::scheduleReadAhead() {
    // An unfinished search keeps the reading going even when reading ahead is switched off.
    if ((readAhead_ || partial_) && !readTimer_.isActive())
        readTimer_.start();
}

void ArchiveView::readAheadSlice() {
    if ((!readAhead_ && !partial_) || stale_)
        return;
    if (!readSearchTextsFor(kSliceReadMs)) {
        scheduleReadAhead();
        return;
    }
    // All texts are in now, so narrow() finds the complete result and clears partial_. The signal
    // follows the end of the reset, so that a receiver can already use the new rows.
    if (partial_) {
        beginResetModel();
        narrow();
        endResetModel();
        emit searchCompleted();
    }
}

// Needs arranged_ to be up to date and a model reset to be open. Walking arranged_ in order keeps
// the sorting in rows_.
void ArchiveView::narrow() {
    const std::size_t n = arranged_.size();
    viewRowOf_.assign(n, -1);
    rows_.clear();
    partial_ = false;
    const bool byDelivery = deliveryShown_ && !deliveryFilter_.empty();
    auto delivered = [&](int row) {
        // Without a filter the mark is not looked up, which saves a map search and a field read
        // per row.
        const DeliveryMark* mark = byDelivery ? markOf(row) : nullptr;
        return !byDelivery || (mark && deliveryFilter_.count(mark->state));
    };
    if (needle_.empty()) {
        for (int row : arranged_)
            if (delivered(row))
                rows_.push_back(row);
    } else {
        // The rows not read yet are left out for now; a row found stays found when the rest is read.
        partial_ = !readSearchTextsFor(keystrokeReadMs_);
        // The row limit comes first because search texts past searchRead_ are not filled yet.
        for (int row : arranged_)
            if (row < searchRead_ && search_[std::size_t(row)].find(needle_) != std::string::npos && delivered(row))
                rows_.push_back(row);
        scheduleReadAhead();
    }
    // Inverts rows_: with five source rows and rows_ = {4, 0, 2}, viewRowOf_ becomes {1, -1, 2,
    // -1, 0}.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        viewRowOf_[std::size_t(rows_[i])] = int(i);
}

// The delivery column stands for the record as a whole: its cells lead to the record's first field.
QModelIndex ArchiveView::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || proxyIndex.row() >= int(rows_.size()))
        return {};
    const int column = proxyIndex.column() == deliveryColumn() ? 0 : proxyIndex.column();
    return source_->index(rows_[std::size_t(proxyIndex.row())], column);
}

int ArchiveView::deliveryColumn() const {
    return deliveryShown_ ? source_->columnCount() : -1;
}

void ArchiveView::setDeliveryColumn(bool shown, const QString& title) {
    if (shown == deliveryShown_ && title == deliveryTitle_)
        return;
    // The column count depends on deliveryShown_, so the flag may change only inside a reset.
    beginResetModel();
    deliveryShown_ = shown;
    deliveryTitle_ = title;
    if (!shown && sortColumn_ >= source_->columnCount())
        sortColumn_ = -1; // the column it was sorted by is gone
    if (!stale_)
        narrow();
    endResetModel();
}

void ArchiveView::setDeliveries(std::map<int, DeliveryMark> marks) {
    const bool sortedByIt = deliveryShown_ && sortColumn_ == deliveryColumn();
    // New marks can change which rows are shown, or their order, only with a filter or a sort by
    // delivery. Otherwise it is enough to announce the delivery cells as changed, and the attached
    // views keep their selection.
    if (!deliveryFilter_.empty() || sortedByIt) {
        beginResetModel();
        marks_ = std::move(marks);
        if (!stale_) {
            arrange();
            narrow();
        }
        endResetModel();
        return;
    }
    marks_ = std::move(marks);
    if (deliveryShown_ && !rows_.empty())
        emit dataChanged(index(0, deliveryColumn()), index(int(rows_.size()) - 1, deliveryColumn()), {Qt::DisplayRole});
}

void ArchiveView::setDeliveryFilter(std::set<sending::MessageState> states) {
    beginResetModel();
    deliveryFilter_ = std::move(states);
    if (!stale_)
        narrow();
    endResetModel();
}

const ArchiveView::DeliveryMark* ArchiveView::markOf(int sourceRow) const {
    const tables::Dataset* table = source_->dataset();
    if (!table || marks_.empty())
        return nullptr;
    const auto it = marks_.find(table->recordNumberAt(sourceRow));
    if (it == marks_.end())
        return nullptr;
    const std::string nomb = table->fieldTextAt(sourceRow, table->fieldIndex("NOMB"));
    const std::string& number = it->second.number;
    // The record's number must be the tail of the number sent to: "0501234567" fits
    // "380501234567", while "0671234567" does not. The length check keeps the unsigned subtraction
    // from wrapping round, and an empty number would fit anything, so it gets no mark.
    const bool same = !nomb.empty() && number.size() >= nomb.size() &&
                      number.compare(number.size() - nomb.size(), nomb.size(), nomb) == 0;
    return same ? &it->second : nullptr;
}

QVariant ArchiveView::data(const QModelIndex& index, int role) const {
    // Delivery cells have to be answered here, since mapToSource() leads them to the first field
    // and the base class would show that field's value.
    if (!index.isValid() || index.column() != deliveryColumn())
        return QAbstractProxyModel::data(index, role);
    if (role != Qt::DisplayRole || index.row() >= int(rows_.size()))
        return {};
    const DeliveryMark* mark = markOf(rows_[std::size_t(index.row())]);
    return mark ? QVariant(mark->text) : QVariant();
}

Qt::ItemFlags ArchiveView::flags(const QModelIndex& index) const {
    // Answered here for the same reason as in data(); the cell can be selected but not edited.
    if (index.isValid() && index.column() == deliveryColumn())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return QAbstractProxyModel::flags(index);
}

QModelIndex ArchiveView::mapFromSource(const QModelIndex& sourceIndex) const {
    // A source row beyond the map, as when a stale view has emptied it, has no counterpart, just
    // like a row that was narrowed away.
    if (!sourceIndex.isValid() || sourceIndex.row() >= int(viewRowOf_.size()))
        return {};
    const int row = viewRowOf_[std::size_t(sourceIndex.row())];
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

QModelIndex ArchiveView::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= int(rows_.size()) || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ArchiveView::parent(const QModelIndex&) const {
    return {};
}

int ArchiveView::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int ArchiveView::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : source_->columnCount() + (deliveryShown_ ? 1 : 0);
}

QVariant ArchiveView::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == deliveryColumn())
        return role == Qt::DisplayRole ? QVariant(deliveryTitle_) : QVariant();
    // Source columns keep their positions in the view, so the title is asked for by section
    // directly and does not depend on a row being shown.
    if (orientation == Qt::Horizontal)
        return source_->headerData(section, orientation, role);
    return QAbstractProxyModel::headerData(section, orientation, role);
}
