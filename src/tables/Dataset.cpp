#include "tables/Dataset.h"

#include "tables/DbfFile.h"
#include "tables/FieldCodec.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "text/OemCodepage.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

namespace tables {

namespace {

// Character fields are mostly blank padding: the blanks at the end are skipped eight at a time.
std::string_view withoutTrailingBlanks(std::string_view s) {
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

} // namespace

Dataset::Dataset(std::string tableName, DatasetOptions options)
    : tableName_(std::move(tableName)), options_(std::move(options)) {}

Dataset::~Dataset() {
    try {
        close();
    } catch (...) {
    }
    detachMaster();
    for (Dataset* detail : details_) {
        detail->master_ = nullptr;
        detail->masterToken_ = 0;
    }
}

bool Dataset::isOpen() const {
    return file_ != nullptr;
}

void Dataset::requireOpen() const {
    if (!file_)
        throw TableError("The table \"" + tableName_ + "\" is not open");
}

void Dataset::notify(Change change) {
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

// ---- opening and loading ----

void Dataset::open() {
    if (file_)
        return;
    const std::filesystem::path name(tableName_);
    const auto found = findFileNoCase(name);
    if (!found)
        throw TableError("Cannot find file " + std::filesystem::absolute(name).string());
    file_ = std::make_unique<DbfFile>(*found);
    try {
        keyField_ = -1;
        if (!options_.indexFile.empty()) {
            openIndex();
        } else {
            loadAll();
            if (master_)
                keyField_ = fieldIndex(masterField_);
            buildOrder();
        }
    } catch (const MdxError& e) {
        index_.reset();
        file_.reset();
        throw TableError(e.what());
    } catch (...) {
        index_.reset();
        file_.reset();
        throw;
    }
    computeRange();
    toFirstRow();
    notify(Change::Opened);
}

void Dataset::close() {
    if (!file_)
        return;
    if (state_ != State::Browse) {
        try {
            post();
        } catch (...) {
            cancel();
            throw;
        }
    }
    index_.reset();
    file_.reset();
    data_.clear();
    order_.clear();
    count_ = 0;
    lo_ = hi_ = 0;
    pos_ = -1;
    eof_ = bof_ = true;
    notify(Change::Closed);
}

void Dataset::refresh() {
    checkBrowse();
    refreshIfChanged();
}

// ---- moving ----

void Dataset::toFirstRow() {
    pos_ = visibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = pos_ < 0;
}

void Dataset::checkBrowse() {
    if (state_ != State::Browse)
        post();
}

void Dataset::first() {
    requireOpen();
    checkBrowse();
    refreshIfChanged();
    toFirstRow();
    notify(Change::Moved);
}

void Dataset::last() {
    requireOpen();
    checkBrowse();
    refreshIfChanged();
    pos_ = visibleCount() - 1;
    eof_ = true;
    bof_ = pos_ < 0;
    notify(Change::Moved);
}

void Dataset::next() {
    requireOpen();
    checkBrowse();
    if (pos_ + 1 < visibleCount()) {
        ++pos_;
        prefetchRow(pos_ + kPrefetchRows);
        eof_ = bof_ = false;
        notify(Change::Moved);
    } else {
        eof_ = true;
    }
}

void Dataset::prior() {
    requireOpen();
    checkBrowse();
    if (pos_ > 0) {
        --pos_;
        prefetchRow(pos_ - kPrefetchRows);
        eof_ = bof_ = false;
        notify(Change::Moved);
    } else {
        bof_ = true;
    }
}

void Dataset::moveToRow(int row) {
    requireOpen();
    checkBrowse();
    if (row < 0 || row >= visibleCount())
        return;
    pos_ = row;
    eof_ = bof_ = false;
    notify(Change::Moved);
}

// In index order the records lie scattered over memory: a scan asks for the record some rows on ahead of
// time, so that it is in the cache when the scan gets there.
void Dataset::prefetchRow(int row) const {
    if (row < 0 || row >= visibleCount())
        return;
    const char* rec = record(order_[lo_ + static_cast<std::size_t>(row)]);
    const int length = std::min(file_->recordLength(), 256);
    for (int at = 0; at < length; at += 64)
        __builtin_prefetch(rec + at);
    __builtin_prefetch(rec + length - 1);
}

int Dataset::recordCount() const {
    return file_ ? static_cast<int>(count_) : 0;
}

int Dataset::recordNumber() const {
    return state_ == State::Insert ? 0 : static_cast<int>(currentRecno());
}

void Dataset::setRecordNumber(int recno) {
    requireOpen();
    checkBrowse();
    const int row = recno > 0 ? rowOf(static_cast<std::uint32_t>(recno)) : -1;
    if (row < 0)
        return;
    pos_ = row;
    eof_ = bof_ = false;
    notify(Change::Moved);
}

// ---- fields ----

int Dataset::fieldCount() const {
    return file_ ? static_cast<int>(file_->fields().size()) : 0;
}

std::string Dataset::fieldName(int pos) const {
    requireOpen();
    return file_->fields().at(static_cast<std::size_t>(pos)).name;
}

int Dataset::fieldIndex(std::string_view name) const {
    if (!file_)
        return -1;
    const auto& fields = file_->fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsNoCase(fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

int Dataset::requireField(std::string_view name) const {
    requireOpen();
    const int pos = fieldIndex(name);
    if (pos < 0)
        throw TableError("The table " + file_->quotedName() + " has no field " + std::string(name));
    return pos;
}

std::string Dataset::textOf(const char* rec, int pos, bool pending) const {
    const auto& f = file_->fields().at(static_cast<std::size_t>(pos));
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
            throw TableError("The table " + file_->quotedName() + " is damaged: field " + f.name +
                             " holds no memo block number");
        return file_->memo()->read(block);
    }
    }
    return std::string(raw);
}

std::string Dataset::fieldText(int pos) const {
    requireOpen();
    if (state_ != State::Browse)
        return textOf(buffer_.data(), pos, true);
    const std::uint32_t recno = currentRecno();
    if (recno == 0) {
        (void)file_->fields().at(static_cast<std::size_t>(pos));
        return {};
    }
    return textOf(record(recno), pos, false);
}

std::string Dataset::fieldText(std::string_view name) const {
    return fieldText(requireField(name));
}

std::string Dataset::fieldTextAt(int row, int pos) const {
    requireOpen();
    if (row < 0 || row >= visibleCount())
        return {};
    return textOf(record(order_[lo_ + static_cast<std::size_t>(row)]), pos, false);
}

void Dataset::setFieldText(std::string_view name, std::string_view text) {
    setFieldText(requireField(name), text);
}

void Dataset::setFieldText(int pos, std::string_view text) {
    requireOpen();
    if (state_ == State::Browse)
        throw TableError("The table " + file_->quotedName() + " is not being edited");
    const auto& f = file_->fields().at(static_cast<std::size_t>(pos));
    char* dest = buffer_.data() + f.offset;
    const std::size_t width = static_cast<std::size_t>(f.width);
    switch (f.type) {
    case 'C': {
        const std::string_view cut = text.substr(0, std::min(text.size(), width));
        std::string bytes = options_.oemText ? codepage::oem::toOem(cut) : std::string(cut);
        std::memset(dest, ' ', width);
        std::memcpy(dest, bytes.data(), bytes.size());
        break;
    }
    case 'N': {
        const std::string_view value = fieldcodec::trimBlanks(text);
        if (value.empty()) {
            std::memset(dest, ' ', width);
            break;
        }
        std::int32_t number = 0;
        const char* begin = value.data() + (value.front() == '+' && value.size() > 1 ? 1 : 0);
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(begin, end, number);
        if (ec != std::errc() || ptr != end || *begin == '+') {
            char message[512];
            std::snprintf(message, sizeof message, "'%.*s' is not a valid integer value for field '%s'",
                          static_cast<int>(std::min<std::size_t>(text.size(), 200)), text.data(), f.name.c_str());
            throw TableError(message);
        }
        const std::string digits = std::to_string(number);
        if (digits.size() > width)
            throw TableError("'" + digits + "' does not fit field '" + f.name + "' of " + file_->quotedName());
        std::memset(dest, ' ', width);
        std::memcpy(dest + width - digits.size(), digits.data(), digits.size());
        break;
    }
    case 'D': {
        const std::string_view value = fieldcodec::trimBlanks(text);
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
        memoEdits_[pos] = std::string(text);
        break;
    }
}

std::optional<Date> Dataset::fieldDate(std::string_view name) const {
    const int pos = requireField(name);
    const auto& f = file_->fields()[static_cast<std::size_t>(pos)];
    const char* rec = nullptr;
    if (state_ != State::Browse)
        rec = buffer_.data();
    else if (const std::uint32_t recno = currentRecno())
        rec = record(recno);
    if (!rec || f.type != 'D')
        return std::nullopt;
    return fieldcodec::parseDate(std::string_view(rec + f.offset, 8));
}

void Dataset::setFieldDate(std::string_view name, Date date) {
    const int pos = requireField(name);
    const auto& f = file_->fields()[static_cast<std::size_t>(pos)];
    if (state_ == State::Browse)
        throw TableError("The table " + file_->quotedName() + " is not being edited");
    if (f.type != 'D')
        throw TableError("Field '" + f.name + "' of " + file_->quotedName() + " holds no date");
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
    buffer_.assign(static_cast<std::size_t>(file_->recordLength()), ' ');
    memoEdits_.clear();
    state_ = State::Insert;
    // A new record of a linked table starts in the master's current group.
    if (master_ && master_->isOpen() && !master_->isEmpty() && fieldIndex(masterField_) >= 0)
        setFieldText(masterField_, master_->fieldText(masterField_));
    notify(Change::Moved);
}

void Dataset::edit() {
    requireOpen();
    if (state_ != State::Browse)
        return;
    const std::uint32_t recno = currentRecno();
    if (recno == 0) {
        insert();
        return;
    }
    ByteLock lock = file_->lockRecord(recno);
    // Take the record as it is on disk now: another process may have changed it.
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    std::string fresh(reclen, ' ');
    file_->readRecords(recno, 1, fresh.data());
    if (fresh[0] == '*') {
        std::memcpy(data_.data() + (recno - 1) * reclen, fresh.data(), reclen);
        throw TableError("Record " + std::to_string(recno) + " of " + file_->quotedName() +
                         " was deleted by another user");
    }
    buffer_ = std::move(fresh);
    memoEdits_.clear();
    editLock_ = std::move(lock);
    editRecno_ = recno;
    state_ = State::Edit;
}

void Dataset::cancel() {
    if (state_ == State::Browse)
        return;
    state_ = State::Browse;
    editLock_.release();
    editRecno_ = 0;
    memoEdits_.clear();
    buffer_.clear();
    notify(Change::Moved);
}

void Dataset::post() {
    requireOpen();
    if (state_ == State::Insert)
        postInsert();
    else if (state_ == State::Edit)
        postEdit();
    else
        return;
    notify(Change::DataChanged);
}

// The record is written by now. An index that fails to take the change is left alone from here on;
// whoever opens the table next finds it stale and rebuilds it from the table.
void Dataset::indexUpdate(const std::function<void()>& change) {
    try {
        change();
    } catch (const MdxError&) {
        index_.reset();
    }
}

// Memo texts go first, into new blocks: until the record is written nothing points to them.
void Dataset::storeMemos(std::string& bytes) {
    for (const auto& [pos, text] : memoEdits_) {
        const auto& f = file_->fields()[static_cast<std::size_t>(pos)];
        const std::uint32_t block = file_->memo()->append(text);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%10s", block == 0 ? "" : std::to_string(block).c_str());
        std::memcpy(bytes.data() + f.offset, digits, 10);
    }
}

void Dataset::postInsert() {
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    std::string bytes = buffer_;
    bytes[0] = ' ';
    bool stale = false;
    {
        ByteLock appendLock = file_->lockAppend();
        // Records other processes appended since we last looked come in first.
        stale = changedElsewhere();
        const std::uint32_t onDisk = file_->readCount();
        if (onDisk < count_) {
            loadAll();
            buildOrder();
        } else {
            pullAppended(onDisk);
        }
        storeMemos(bytes);
        const std::uint32_t recno = count_ + 1;
        file_->appendRecord(recno, bytes.data());
        if (index_) {
            const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
            // The append lock is still held, so no one compares the index with the table meanwhile.
            indexUpdate([&] {
                index_->insert(
                    {bytes.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width)), recno});
            });
        }
        data_.resize(std::size_t(recno) * reclen);
        std::memcpy(data_.data() + std::size_t(count_) * reclen, bytes.data(), reclen);
        count_ = recno;
        insertIntoOrder(recno);
        editRecno_ = recno;
        afterWrite(stale);
    }
    const std::uint32_t recno = editRecno_;
    state_ = State::Browse;
    memoEdits_.clear();
    buffer_.clear();
    editRecno_ = 0;
    computeRange();
    placeAt(recno, pos_);
}

void Dataset::postEdit() {
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    const std::uint32_t recno = editRecno_;
    const bool stale = changedElsewhere();
    std::string bytes = buffer_;
    storeMemos(bytes);
    char* stored = data_.data() + std::size_t(recno - 1) * reclen;
    std::string oldKey;
    bool keyChanged = false;
    if (keyField_ >= 0) {
        const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
        oldKey.assign(stored + f.offset, static_cast<std::size_t>(f.width));
        keyChanged = oldKey != std::string_view(bytes.data() + f.offset, static_cast<std::size_t>(f.width));
    }
    if (index_ && keyChanged) {
        const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
        // Holding the append lock keeps a process that opens the table from comparing the index meanwhile.
        ByteLock appendLock = file_->lockAppend();
        // The index follows the record on disk, whose key another process may have changed meanwhile.
        std::string onDisk(reclen, ' ');
        file_->readRecords(recno, 1, onDisk.data());
        const std::string diskKey =
            onDisk.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width));
        file_->writeRecord(recno, bytes.data());
        indexUpdate([&] {
            index_->remove({diskKey, recno});
            index_->insert(
                {bytes.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width)), recno});
        });
    } else {
        file_->writeRecord(recno, bytes.data());
    }
    const int row = pos_;
    if (keyChanged)
        removeFromOrder(recno, oldKey);
    std::memcpy(stored, bytes.data(), reclen);
    if (keyChanged)
        insertIntoOrder(recno);
    afterWrite(stale);
    state_ = State::Browse;
    editLock_.release();
    editRecno_ = 0;
    memoEdits_.clear();
    buffer_.clear();
    if (keyChanged || stale) {
        computeRange();
        placeAt(recno, row);
    }
}

void Dataset::deleteRecord() {
    requireOpen();
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (state_ == State::Edit)
        cancel();
    const std::uint32_t recno = currentRecno();
    if (recno == 0)
        throw TableError("The table " + file_->quotedName() + " has no current record to delete");
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    const bool stale = changedElsewhere();
    {
        ByteLock lock = file_->lockRecord(recno);
        std::string fresh(reclen, ' ');
        file_->readRecords(recno, 1, fresh.data());
        // The deleted record keeps its place in the file and in the index.
        fresh[0] = '*';
        file_->writeRecord(recno, fresh.data());
        char* stored = data_.data() + std::size_t(recno - 1) * reclen;
        const std::string oldKey = keyField_ >= 0 ? std::string(keyOf(stored)) : std::string();
        removeFromOrder(recno, oldKey);
        std::memcpy(stored, fresh.data(), reclen);
        afterWrite(stale);
    }
    const int row = pos_;
    computeRange();
    const int n = visibleCount();
    if (n == 0) {
        pos_ = -1;
        eof_ = bof_ = true;
    } else {
        pos_ = std::min(row, n - 1);
        eof_ = bof_ = false;
    }
    notify(Change::DataChanged);
}

// ---- master and detail ----

void Dataset::detachMaster() {
    if (!master_)
        return;
    master_->unsubscribe(masterToken_);
    std::erase(master_->details_, this);
    master_ = nullptr;
    masterToken_ = 0;
}

void Dataset::setMaster(Dataset* master, std::string field) {
    if (file_)
        checkBrowse();
    detachMaster();
    master_ = master;
    masterField_ = std::move(field);
    if (master_) {
        master_->details_.push_back(this);
        masterToken_ = master_->subscribe([this](Change) { followMaster(); });
    }
    if (!file_)
        return;
    // Without an index the linked field itself gives the order.
    if (options_.indexFile.empty()) {
        const int key = master_ ? fieldIndex(masterField_) : -1;
        if (key != keyField_) {
            keyField_ = key;
            buildOrder();
        }
    }
    followMaster();
}

void Dataset::followMaster() {
    if (!file_)
        return;
    checkBrowse();
    computeRange();
    toFirstRow();
    notify(Change::DataChanged);
}

} // namespace tables
