/*
 * Presents one table as a cursor over records with an edit buffer. The store reads and writes the
 * records, the view holds their order, the visible range and the current row, and this class keeps
 * the two in step. An insert or edit works on buffer_ and memoEdits_ until post() hands them to
 * the store; moving the cursor posts a pending change first. After a change of records the view is
 * updated, the range computed, the cursor placed, and only then are subscribers told. A detail
 * table subscribes to its master and narrows its view to the master's current key.
 */
#include "tables/Dataset.h"

#include "tables/DatasetStore.h"
#include "tables/DatasetView.h"
#include "tables/FieldCodec.h"
#include "tables/FileName.h"
#include "text/OemCodepage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tables {

namespace {

// Character fields are mostly blank padding: the blanks at the end are skipped eight at a time.
std::string_view withoutTrailingBlanks(std::string_view s) {
    // Eight blanks as one word, the same in either byte order; memcpy reads them without needing
    // alignment. "Kyiv" in a field of 20 goes from 20 to 12 to 4, and the byte loop then stops at
    // once at the "v".
    constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
    std::size_t n = s.size();
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + n - 8, 8);
        if (word != kBlanks)
            break;
        n -= 8;
    }
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return s.substr(0, n);
}

// The view follows a write of the store: ordered anew after the store read everything again, else with the
// records the write took in.
void followWrite(DatasetView& view, const DatasetStore::Written& written) {
    // After a reload the old order no longer matches the records, so it is built again on the same
    // key field. Callers still have to compute the range and place the cursor.
    if (written.reloaded) {
        view.build(view.keyField());
        return;
    }
    view.addAppended(written.first, written.last);
}

} // namespace

Dataset::Dataset(std::string tableName, DatasetOptions options)
    : tableName_(std::move(tableName)), options_(std::move(options)) {}

Dataset::~Dataset() {
    // Closing posts a pending change and may throw, which must not leave a destructor; such an
    // error is dropped here.
    try {
        close();
    } catch (...) {
    }
    detachMaster();
    // The details outlive this master, so their pointers to it are cleared; otherwise their own
    // detachMaster would reach into a destroyed object.
    for (Dataset* detail : details_) {
        detail->master_ = nullptr;
        detail->masterToken_ = 0;
    }
}

bool Dataset::isOpen() const {
    return store_ != nullptr;
}

bool Dataset::eof() const {
    return !view_ || view_->eof();
}

bool Dataset::bof() const {
    return !view_ || view_->bof();
}

void Dataset::requireOpen() const {
    if (!store_)
        throw TableError("The table \"" + tableName_ + "\" is not open");
}

void Dataset::notify(Change change) {
    // The loop runs over a copy, so a callback may subscribe or unsubscribe. One that is removed
    // during the round is still called in that round.
    const auto subscribers = subscribers_;
    for (const auto& [token, callback] : subscribers)
        callback(change);
}

int Dataset::subscribe(std::function<void(Change)> callback) {
    const int token = nextToken_++;
    subscribers_.emplace_back(token, std::move(callback));
    return token;
}

void Dataset::unsubscribe(int token) {
    std::erase_if(subscribers_, [token](const auto& s) { return s.first == token; });
}

// ---- opening ----

void Dataset::open() {
    if (store_)
        return;
    const std::filesystem::path name(tableName_);
    const auto found = findFileNoCase(name);
    if (!found)
        throw TableError("Cannot find file " + std::filesystem::absolute(name).string());
    // Store and view are built in locals and taken over only when both are complete, so a failure
    // on the way leaves the table closed.
    auto store = std::make_unique<DatasetStore>(*found, options_);
    auto view = std::make_unique<DatasetView>(*store);
    if (store->indexField() >= 0) {
        // An index decides the order, even with a master: its ready order is adopted if the store
        // has one, else the view is sorted by the index field. Without an index the link field of
        // the master gives the order, or -1 stands for no key field.
        if (auto order = store->takeIndexOrder())
            view->adopt(store->indexField(), std::move(*order));
        else
            view->build(store->indexField());
    } else {
        view->build(master_ ? store->fieldIndex(masterField_) : -1);
    }
    store_ = std::move(store);
    view_ = std::move(view);
    // The range needs store_ and view_ in place, and the first row is known only once the range is
    // set.
    computeRange();
    view_->toFirst();
    ++revision_;
    notify(Change::Opened);
}

void Dataset::close() {
    if (!store_)
        return;
    if (state_ != State::Browse) {
        try {
            post();
        } catch (...) {
            // A change that cannot be posted is dropped and the error passed on. The table stays
            // open but is back in Browse, so a second close() does not meet the same change again.
            cancel();
            throw;
        }
    }
    // The view was built on the store, so it has to go first.
    view_.reset();
    store_.reset();
    notify(Change::Closed);
}

void Dataset::refresh() {
    checkBrowse();
    refreshIfChanged();
}

void Dataset::refreshIfChanged() {
    // A pending insert or edit is left alone; the check for changes by others waits until the
    // table is back in Browse.
    if (!store_ || state_ != State::Browse)
        return;
    if (!store_->changedElsewhere())
        return;
    readAgain();
}

void Dataset::reread() {
    requireOpen();
    checkBrowse();
    readAgain();
}

void Dataset::readAgain() {
    // The record number is taken before the reload, because rebuilding the order and range loses
    // the position; the cursor is then placed by that number.
    const std::uint32_t current = currentRecno();
    store_->reload();
    view_->build(view_->keyField());
    computeRange();
    view_->placeAt(current, view_->row());
    ++revision_;
    notify(Change::DataChanged);
}

// ---- moving ----

void Dataset::checkBrowse() {
    // Afterwards the state is Browse, or post() has thrown and the caller's move does not take
    // place.
    if (state_ != State::Browse)
        post();
}

// Unlike next() and prior(), the jumps to either end also look for changes made elsewhere, and
// they notify even if the cursor was there already.
void Dataset::first() {
    requireOpen();
    checkBrowse();
    refreshIfChanged();
    view_->toFirst();
    notify(Change::Moved);
}

void Dataset::last() {
    requireOpen();
    checkBrowse();
    refreshIfChanged();
    view_->toLast();
    notify(Change::Moved);
}

void Dataset::next() {
    requireOpen();
    checkBrowse();
    if (view_->next())
        notify(Change::Moved);
}

void Dataset::prior() {
    requireOpen();
    checkBrowse();
    if (view_->prior())
        notify(Change::Moved);
}

void Dataset::moveToRow(int row) {
    requireOpen();
    checkBrowse();
    if (view_->moveTo(row))
        notify(Change::Moved);
}

int Dataset::visibleCount() const {
    return view_ ? view_->size() : 0;
}

int Dataset::visibleRow() const {
    // A record being inserted has no row in the view yet, so no row is reported as the current
    // one.
    return (view_ && state_ != State::Insert) ? view_->row() : -1;
}

std::uint32_t Dataset::currentRecno() const {
    return view_ ? view_->current() : 0;
}

int Dataset::recordCount() const {
    return store_ ? static_cast<int>(store_->count()) : 0;
}

int Dataset::recordNumber() const {
    return state_ == State::Insert ? 0 : static_cast<int>(currentRecno());
}

void Dataset::setRecordNumber(int recno) {
    requireOpen();
    checkBrowse();
    // The argument is a record number in the table, not a row; rowOf translates it for the view.
    // Zero and negative numbers are ignored.
    if (recno > 0 && view_->moveTo(view_->rowOf(static_cast<std::uint32_t>(recno))))
        notify(Change::Moved);
}

// ---- fields ----

int Dataset::fieldCount() const {
    return store_ ? static_cast<int>(store_->fields().size()) : 0;
}

const FieldDef& Dataset::field(int pos) const {
    // Needs an open table. A position out of range, negative ones included, makes at() throw
    // std::out_of_range.
    return store_->fields().at(static_cast<std::size_t>(pos));
}

std::string Dataset::fieldName(int pos) const {
    requireOpen();
    return field(pos).name;
}

int Dataset::fieldIndex(std::string_view name) const {
    return store_ ? store_->fieldIndex(name) : -1;
}

int Dataset::requireField(std::string_view name) const {
    requireOpen();
    const int pos = fieldIndex(name);
    if (pos < 0)
        throw TableError("The table " + store_->file().quotedName() + " has no field " + std::string(name));
    return pos;
}

// Decodes one field from the raw bytes of a record, which may be a stored one or the edit buffer.
// With pending set, a memo changed in the current edit is taken from memoEdits_, since the record
// itself holds only a block number.
std::string Dataset::textOf(const char* rec, int pos, bool pending) const {
    const auto& f = field(pos);
    std::string_view raw(rec + f.offset, static_cast<std::size_t>(f.width));
    switch (f.type) {
    case 'C': {
        raw = withoutTrailingBlanks(raw);
        return options_.oemText ? codepage::oem::toAnsi(raw) : std::string(raw);
    }
    case 'N':
        return std::string(fieldcodec::trimBlanks(raw));
    case 'D': {
        const auto date = fieldcodec::parseDate(raw);
        // A blank date, like one that cannot be parsed, reads as an empty text.
        return date ? fieldcodec::formatDate(*date) : std::string();
    }
    case 'M': {
        if (pending) {
            auto it = memoEdits_.find(pos);
            if (it != memoEdits_.end())
                return it->second;
        }
        const std::uint32_t block = fieldcodec::memoBlock(raw);
        if (block == UINT32_MAX)
            throw TableError("The table " + store_->file().quotedName() + " is damaged: field " + f.name +
                             " holds no memo block number");
        return store_->file().memo()->read(block);
    }
    }
    return std::string(raw);
}

std::string Dataset::fieldText(int pos) const {
    requireOpen();
    if (state_ != State::Browse)
        return textOf(buffer_.data(), pos, true);
    const std::uint32_t recno = currentRecno();
    // Record number 0 means there is no current record. The field is still looked up, so a wrong
    // position throws on an empty table just as on a full one.
    if (recno == 0) {
        (void)field(pos);
        return {};
    }
    return textOf(store_->record(recno), pos, false);
}

std::string Dataset::fieldText(std::string_view name) const {
    return fieldText(requireField(name));
}

int Dataset::recordNumberAt(int row) const {
    requireOpen();
    return row < 0 || row >= visibleCount() ? 0 : static_cast<int>(view_->recnoAt(row));
}

// Reads the stored record even for the row being edited, so changes not yet posted do not show
// here; fieldText(pos) does show them.
std::string Dataset::fieldTextAt(int row, int pos) const {
    requireOpen();
    if (row < 0 || row >= visibleCount())
        return {};
    return textOf(store_->record(view_->recnoAt(row)), pos, false);
}

void Dataset::setFieldText(std::string_view name, std::string_view text) {
    setFieldText(requireField(name), text);
}

void Dataset::setFieldText(int pos, std::string_view text) {
    requireOpen();
    if (state_ == State::Browse)
        throw TableError("The table " + store_->file().quotedName() + " is not being edited");
    const auto& f = field(pos);
    char* dest = buffer_.data() + f.offset;
    const std::size_t width = static_cast<std::size_t>(f.width);
    switch (f.type) {
    case 'C': {
        // Text longer than the field is cut without an error, unlike a number, which is refused.
        // The blanks are filled in first, so nothing of a longer old value remains.
        const std::string_view cut = text.substr(0, std::min(text.size(), width));
        std::string bytes = options_.oemText ? codepage::oem::toOem(cut) : std::string(cut);
        std::memset(dest, ' ', width);
        std::memcpy(dest, bytes.data(), bytes.size());
        break;
    }
    case 'N': {
        const std::optional<std::string> number = fieldcodec::integerText(text);
        if (!number) {
            char message[512];
            // The text is a view that need not end in a zero, so the precision bounds what is
            // read, and it also keeps a long input to 200 bytes.
            std::snprintf(message, sizeof message, "'%.*s' is not a valid integer value for field '%s'",
                          static_cast<int>(std::min<std::size_t>(text.size(), 200)), text.data(), f.name.c_str());
            throw TableError(message);
        }
        const std::string& digits = *number;
        if (digits.size() > width)
            throw TableError("'" + digits + "' does not fit field '" + f.name + "' of " + store_->file().quotedName());
        std::memset(dest, ' ', width);
        // Numbers are set to the right: "42" in a field of width 6 is stored as four blanks and
        // then "42".
        std::memcpy(dest + width - digits.size(), digits.data(), digits.size());
        break;
    }
    case 'D': {
        const std::string_view value = fieldcodec::trimBlanks(text);
        // Blank text is valid and clears the date.
        if (value.empty()) {
            std::memset(dest, ' ', width);
            break;
        }
        const auto date = fieldcodec::parseDate(value);
        if (!date)
            throw TableError("'" + std::string(text) + "' is not a valid date for field '" + f.name + "'");
        setFieldDate(f.name, *date);
        break;
    }
    case 'M':
        // The memo text waits here until post; the block number in the buffer stays as it was.
        memoEdits_[pos] = std::string(text);
        break;
    }
}

std::optional<Date> Dataset::fieldDate(std::string_view name) const {
    const auto& f = field(requireField(name));
    const char* rec = nullptr;
    // During an insert or edit the date comes from the buffer, otherwise from the stored record.
    // No current record and a field of another type both give nullopt.
    if (state_ != State::Browse)
        rec = buffer_.data();
    else if (const std::uint32_t recno = currentRecno())
        rec = store_->record(recno);
    if (!rec || f.type != 'D')
        return std::nullopt;
    return fieldcodec::parseDate(std::string_view(rec + f.offset, 8));
}

void Dataset::setFieldDate(std::string_view name, Date date) {
    const auto& f = field(requireField(name));
    if (state_ == State::Browse)
        throw TableError("The table " + store_->file().quotedName() + " is not being edited");
    if (f.type != 'D')
        throw TableError("Field '" + f.name + "' of " + store_->file().quotedName() + " holds no date");
    // These limits make the text exactly eight digits, the number of bytes copied below: year
    // 2024, month 3, day 5 becomes 20240305.
    if (date.y < 1 || date.y > 9999 || date.m < 1 || date.m > 12 || date.d < 1 || date.d > 31)
        throw TableError("The date is out of range for field '" + f.name + "'");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", date.y, date.m, date.d);
    std::memcpy(buffer_.data() + f.offset, buf, 8);
}

// ---- changing ----

void Dataset::insert() {
    requireOpen();
    checkBrowse();
    // A record of blanks has all fields empty, and its blank first byte marks it as not deleted; a
    // deleted one has "*" there.
    buffer_.assign(static_cast<std::size_t>(store_->file().recordLength()), ' ');
    memoEdits_.clear();
    // The state changes before the master's key is filled in, because setFieldText refuses to work
    // in Browse.
    state_ = State::Insert;
    // A new record of a linked table starts in the master's current group.
    if (master_ && master_->isOpen() && !master_->isEmpty() && fieldIndex(masterField_) >= 0)
        setFieldText(masterField_, master_->fieldText(masterField_));
    notify(Change::Moved);
}

void Dataset::appendRecords(const std::vector<std::vector<std::string>>& rows) {
    requireOpen();
    checkBrowse();
    if (rows.empty())
        return;
    const std::size_t reclen = static_cast<std::size_t>(store_->file().recordLength());
    // All rows are encoded before the store is touched, so a value that does not fit in any row
    // throws with nothing appended.
    std::string records;
    records.reserve(reclen * rows.size());
    std::vector<std::map<int, std::string>> memos;
    // Each record is encoded as setFieldText encodes a pending insert.
    state_ = State::Insert;
    try {
        for (const auto& row : rows) {
            buffer_.assign(reclen, ' ');
            memoEdits_.clear();
            // A row may be shorter than the field list; the remaining fields stay blank.
            for (std::size_t pos = 0; pos < row.size(); ++pos)
                setFieldText(static_cast<int>(pos), row[pos]);
            records += buffer_;
            // One entry per row, empty ones included, keeps the memos in step with the records.
            memos.push_back(std::move(memoEdits_));
        }
    } catch (...) {
        // Returns to Browse and drops the half-built row, so the table stays usable after the
        // error.
        endEditing();
        throw;
    }
    endEditing();
    const DatasetStore::Written written =
        store_->appendMany(std::move(records), static_cast<std::uint32_t>(rows.size()), memos);
    followWrite(*view_, written);
    computeRange();
    view_->toFirst();
    ++revision_;
    notify(Change::DataChanged);
}

void Dataset::edit() {
    requireOpen();
    if (state_ != State::Browse)
        return;
    const std::uint32_t recno = currentRecno();
    // With no current record there is nothing to edit, so an edit turns into an insert.
    if (recno == 0) {
        insert();
        return;
    }
    // The lock is taken before the record is read, so that the copy in the buffer is the one the
    // lock covers. It stays in a local until the checks have passed; a throw leaves the table in
    // Browse.
    ByteLock lock = store_->file().lockRecord(recno);
    // Take the record as it is on disk now: another process may have changed it.
    std::string fresh = store_->readCurrent(recno);
    if (fresh[0] == '*')
        throw TableError("Record " + std::to_string(recno) + " of " + store_->file().quotedName() +
                             " was deleted by another user",
                         "RecordDeleted", {std::to_string(recno), store_->file().quotedName()});
    buffer_ = std::move(fresh);
    memoEdits_.clear();
    editLock_ = std::move(lock);
    editRecno_ = recno;
    state_ = State::Edit;
}

void Dataset::endEditing() {
    state_ = State::Browse;
    editLock_.release();
    editRecno_ = 0;
    memoEdits_.clear();
    buffer_.clear();
}

void Dataset::cancel() {
    if (state_ == State::Browse)
        return;
    endEditing();
    notify(Change::Moved);
}

// In Browse this does nothing and nobody is notified. If the store throws, the pending change and
// the state remain, so the caller can correct it and post again or cancel.
void Dataset::post() {
    requireOpen();
    if (state_ == State::Insert)
        postInsert();
    else if (state_ == State::Edit)
        postEdit();
    else
        return;
    ++revision_;
    notify(Change::DataChanged);
}

void Dataset::postInsert() {
    // The store gets a copy, so buffer_ still holds the record if the append fails.
    std::string bytes = buffer_;
    bytes[0] = ' ';
    const DatasetStore::Written written = store_->append(std::move(bytes), memoEdits_);
    followWrite(*view_, written);
    endEditing();
    computeRange();
    view_->placeAt(written.last, view_->row());
}

void Dataset::postEdit() {
    const std::uint32_t recno = editRecno_;
    const int keyField = view_->keyField();
    std::string oldKey;
    bool keyChanged = false;
    if (keyField >= 0) {
        // The old key has to be read before the rewrite, because the store holds the new record
        // afterwards and the view needs the old key to take the record out.
        oldKey = store_->keyOf(store_->record(recno), keyField);
        keyChanged = oldKey != store_->keyOf(buffer_.data(), keyField);
    }
    const int row = view_->row();
    const DatasetStore::Written written = store_->rewrite(recno, buffer_, memoEdits_);
    // A reload rebuilds the whole order, so a moved key needs no step of its own. Otherwise a
    // record whose key went from "AB" to "CD" is removed under "AB" and added again; with the key
    // unchanged the order stands and the cursor stays.
    if (written.reloaded) {
        followWrite(*view_, written);
    } else if (keyChanged) {
        view_->remove(recno, oldKey);
        view_->add(recno);
    }
    endEditing();
    if (keyChanged || written.reloaded) {
        computeRange();
        view_->placeAt(recno, row);
    }
}

void Dataset::flush() {
    // A pending insert or edit is not posted here; it stays in the buffer.
    requireOpen();
    store_->file().flush();
}

void Dataset::deleteRecord() {
    requireOpen();
    // A record not yet posted is not in the table, so deleting it only drops the insert.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    // The edit is dropped, and its record lock released, before the stored record is marked as
    // deleted.
    if (state_ == State::Edit)
        cancel();
    const std::uint32_t recno = currentRecno();
    if (recno == 0)
        throw TableError("The table " + store_->file().quotedName() + " has no current record to delete");
    const int keyField = view_->keyField();
    // The key is copied before the store changes anything, since the view needs it to find the
    // entry to remove.
    const std::string key = keyField >= 0 ? std::string(store_->keyOf(store_->record(recno), keyField)) : std::string();
    const DatasetStore::Written written = store_->markDeleted(recno);
    if (written.reloaded)
        followWrite(*view_, written);
    else
        view_->remove(recno, key);
    const int row = view_->row();
    computeRange();
    view_->clampTo(row);
    ++revision_;
    notify(Change::DataChanged);
}

// ---- master and detail ----

void Dataset::detachMaster() {
    if (!master_)
        return;
    // The link has two ends in the master, its subscription and its list of details; both must go
    // before the pointer is cleared.
    master_->unsubscribe(masterToken_);
    std::erase(master_->details_, this);
    master_ = nullptr;
    masterToken_ = 0;
}

void Dataset::setMaster(Dataset* master, std::string field) {
    // A pending change is posted while the old link still holds. If that fails, the link is left
    // as it was.
    if (store_)
        checkBrowse();
    detachMaster();
    master_ = master;
    masterField_ = std::move(field);
    if (master_) {
        master_->details_.push_back(this);
        // The callback holds a bare pointer to this table, so the destructor has to call
        // detachMaster.
        masterToken_ = master_->subscribe([this](Change) { followMaster(); });
    }
    if (!store_)
        return;
    // Without an index the linked field itself gives the order.
    if (store_->indexField() < 0) {
        const int key = master_ ? fieldIndex(masterField_) : -1;
        // The order is built again only when the key field differs; a new master on the same field
        // needs just a new range.
        if (key != view_->keyField())
            view_->build(key);
    }
    followMaster();
}

void Dataset::followMaster() {
    if (!store_)
        return;
    // The master reports every kind of change here, a mere move included, so moving the master
    // posts a pending change of this table; an error in that post goes back through the master's
    // call.
    checkBrowse();
    computeRange();
    view_->toFirst();
    // This table's own details listen to this, so a move at the top passes down a chain of linked
    // tables.
    notify(Change::DataChanged);
}

// The master's current key narrows the view to the records that share it.
void Dataset::computeRange() {
    if (!master_) {
        view_->showAll();
        return;
    }
    const int keyField = view_->keyField();
    // With a master but no key to take from it, or no key field to search by, the view shows
    // nothing rather than all records.
    if (!master_->isOpen() || master_->isEmpty() || keyField < 0) {
        view_->showNone();
        return;
    }
    // fieldText gives trimmed ANSI text, while the view is searched by the bytes as stored. So the
    // key is turned back into the OEM code page where needed and padded to the field width: "AB"
    // in a field of 5 becomes "AB" and three blanks.
    std::string key = master_->fieldText(masterField_);
    if (options_.oemText)
        key = codepage::oem::toOem(key);
    key.resize(static_cast<std::size_t>(field(keyField).width), ' ');
    view_->showKey(key);
}

} // namespace tables
