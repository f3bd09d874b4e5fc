#include "tables/Dataset.h"

#include "tables/DbfFile.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "tables/OemCodepage.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

namespace tables {

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Date> parseDateText(std::string_view s) {
    int y = 0, m = 0, d = 0;
    if (s.size() == 8 && isDigits(s)) {
        std::from_chars(s.data(), s.data() + 4, y);
        std::from_chars(s.data() + 4, s.data() + 6, m);
        std::from_chars(s.data() + 6, s.data() + 8, d);
    } else if (s.size() == 10 && s[2] == '.' && s[5] == '.' && isDigits(s.substr(0, 2)) && isDigits(s.substr(3, 2)) &&
               isDigits(s.substr(6, 4))) {
        std::from_chars(s.data(), s.data() + 2, d);
        std::from_chars(s.data() + 3, s.data() + 5, m);
        std::from_chars(s.data() + 6, s.data() + 10, y);
    } else {
        return std::nullopt;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1)
        return std::nullopt;
    return Date{y, m, d};
}

std::string formatDate(const Date& date) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", date.d % 100, date.m % 100, date.y % 10000);
    return buf;
}

std::uint32_t memoBlock(std::string_view field) {
    const std::string_view digits = trimBlanks(field);
    std::uint32_t block = 0;
    if (digits.empty())
        return 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return UINT32_MAX;
    return block;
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
    pos_ = visibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = pos_ < 0;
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

void Dataset::loadAll() {
    const std::uint32_t count = file_->readCount();
    RecordStore data;
    data.resize(std::size_t(count) * file_->recordLength());
    if (count > 0)
        file_->readRecords(1, count, data.data());
    // A memo pointer past the end of the memo file is refused here rather than on some later read.
    if (MemoFile* memo = file_->memo()) {
        const int reclen = file_->recordLength();
        for (const auto& f : file_->fields()) {
            if (f.type != 'M')
                continue;
            for (std::uint32_t r = 0; r < count; ++r) {
                const std::uint32_t block =
                    memoBlock(std::string_view(data.data() + std::size_t(r) * reclen + f.offset, 10));
                if (!memo->contains(block))
                    throw TableError("The memo file \"" + memo->path().filename().string() + "\" is damaged: record " +
                                     std::to_string(r + 1) + " of " + file_->quotedName() + " points past its end");
            }
        }
    }
    data_ = std::move(data);
    count_ = count;
    const auto st = file_->stamp();
    stampSize_ = st.size;
    stampSec_ = st.mtime.tv_sec;
    stampNsec_ = st.mtime.tv_nsec;
}

const char* Dataset::record(std::uint32_t recno) const {
    return data_.data() + std::size_t(recno - 1) * file_->recordLength();
}

bool Dataset::isLive(std::uint32_t recno) const {
    return record(recno)[0] != '*';
}

std::string_view Dataset::keyOf(const char* rec) const {
    const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
    return std::string_view(rec + f.offset, static_cast<std::size_t>(f.width));
}

// All records (deleted ones too) grouped by key; within a key in record order.
void Dataset::buildOrder() {
    order_.clear();
    if (keyField_ < 0) {
        order_.reserve(count_);
        for (std::uint32_t r = 1; r <= count_; ++r)
            if (isLive(r))
                order_.push_back(r);
        return;
    }
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> groups;
    std::string_view lastKey;
    std::vector<std::uint32_t>* lastGroup = nullptr;
    for (std::uint32_t r = 1; r <= count_; ++r) {
        if (!isLive(r))
            continue;
        const std::string_view key = keyOf(record(r));
        if (!lastGroup || key != lastKey) {
            lastGroup = &groups[key];
            lastKey = key;
        }
        lastGroup->push_back(r);
    }
    std::vector<std::string_view> keys;
    keys.reserve(groups.size());
    for (const auto& g : groups)
        keys.push_back(g.first);
    std::sort(keys.begin(), keys.end());
    order_.reserve(count_);
    for (const auto& k : keys) {
        const auto& g = groups[k];
        order_.insert(order_.end(), g.begin(), g.end());
    }
}

void Dataset::openIndex() {
    keyField_ = fieldIndex(options_.indexTag);
    if (keyField_ < 0 || file_->fields()[static_cast<std::size_t>(keyField_)].type != 'C')
        throw TableError("The table " + file_->quotedName() + " has no character field " + options_.indexTag +
                         " for its index tag");
    const std::filesystem::path folder = file_->path().parent_path();
    const auto found = findFileNoCase(folder, options_.indexFile);
    indexPath_ = found ? *found : folder / options_.indexFile;

    // Appends are held off while the index is compared with the table; appenders change both under
    // this lock, so the two agree whenever it is free.
    ByteLock appendLock = file_->lockAppend();
    loadAll();
    verifyIndex();
    if (!file_->productionIndexFlag() || !file_->fields()[static_cast<std::size_t>(keyField_)].indexed)
        file_->setIndexFlags(keyField_);
}

// True when the open index lists every record once, in key order then record order, with the
// record's key; the live ones then give the order of the view.
bool Dataset::indexMatches() {
    const auto entries = index_->entries();
    if (entries.size() != count_)
        return false;
    order_.clear();
    order_.reserve(count_);
    const MdxIndex::Entry* prev = nullptr;
    for (const auto& e : entries) {
        if (e.recno < 1 || e.recno > count_ || e.key != keyOf(record(e.recno)))
            return false;
        if (prev && !(prev->key < e.key || (prev->key == e.key && prev->recno < e.recno)))
            return false;
        if (isLive(e.recno))
            order_.push_back(e.recno);
        prev = &e;
    }
    return true;
}

void Dataset::verifyIndex() {
    const int width = file_->fields()[static_cast<std::size_t>(keyField_)].width;
    // The index holds deleted records as well: the expected entries are every record by key.
    auto expected = [&] {
        std::vector<MdxIndex::Entry> entries;
        entries.reserve(count_);
        for (std::uint32_t r = 1; r <= count_; ++r)
            entries.push_back({std::string(keyOf(record(r))), r});
        std::stable_sort(entries.begin(), entries.end(),
                         [](const MdxIndex::Entry& a, const MdxIndex::Entry& b) { return a.key < b.key; });
        return entries;
    };
    if (std::filesystem::exists(indexPath_)) {
        try {
            index_ = std::make_unique<MdxIndex>(indexPath_, options_.indexTag);
            if (indexMatches())
                return;
        } catch (const MdxError&) {
            index_.reset();
        }
    }
    buildOrder();
    if (index_) {
        try {
            index_->rebuild(expected());
            return;
        } catch (const MdxError&) {
            index_.reset();
        }
    }
    std::error_code ec;
    std::filesystem::remove(indexPath_, ec);
    MdxIndex::create(indexPath_, options_.indexTag, options_.indexTag, width, expected());
    index_ = std::make_unique<MdxIndex>(indexPath_, options_.indexTag);
}

// ---- the view ----

void Dataset::computeRange() {
    lo_ = 0;
    hi_ = order_.size();
    if (!master_)
        return;
    if (!master_->isOpen() || master_->isEmpty() || keyField_ < 0) {
        lo_ = hi_ = 0;
        return;
    }
    const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
    std::string key = master_->fieldText(masterField_);
    if (options_.oemText)
        key = oem::toOem(key);
    key.resize(static_cast<std::size_t>(f.width), ' ');
    const auto begin = order_.begin();
    auto lo = std::lower_bound(begin, order_.end(), std::string_view(key),
                               [&](std::uint32_t r, std::string_view k) { return keyOf(record(r)) < k; });
    auto hi = std::upper_bound(lo, order_.end(), std::string_view(key),
                               [&](std::string_view k, std::uint32_t r) { return k < keyOf(record(r)); });
    lo_ = static_cast<std::size_t>(lo - begin);
    hi_ = static_cast<std::size_t>(hi - begin);
}

int Dataset::visibleCount() const {
    return file_ ? static_cast<int>(hi_ - lo_) : 0;
}

int Dataset::visibleRow() const {
    return (file_ && state_ != State::Insert) ? pos_ : -1;
}

int Dataset::rowOf(std::uint32_t recno) const {
    if (recno == 0 || recno > count_ || !isLive(recno))
        return -1;
    const auto begin = order_.begin() + static_cast<std::ptrdiff_t>(lo_);
    const auto end = order_.begin() + static_cast<std::ptrdiff_t>(hi_);
    std::vector<std::uint32_t>::const_iterator it;
    if (keyField_ < 0) {
        it = std::lower_bound(begin, end, recno);
    } else {
        const std::string_view key = keyOf(record(recno));
        it = std::lower_bound(begin, end, recno, [&](std::uint32_t a, std::uint32_t b) {
            const auto ka = keyOf(record(a));
            return ka < key || (ka == key && a < b);
        });
    }
    return (it != end && *it == recno) ? static_cast<int>(it - begin) : -1;
}

void Dataset::placeAt(std::uint32_t recno, int fallbackRow) {
    const int n = visibleCount();
    int row = rowOf(recno);
    if (row < 0)
        row = n == 0 ? -1 : std::clamp(fallbackRow, 0, n - 1);
    pos_ = row;
    if (row < 0)
        eof_ = bof_ = true;
    else
        eof_ = bof_ = false;
}

std::uint32_t Dataset::currentRecno() const {
    if (!file_ || pos_ < 0 || pos_ >= visibleCount())
        return 0;
    return order_[lo_ + static_cast<std::size_t>(pos_)];
}

void Dataset::insertIntoOrder(std::uint32_t recno) {
    if (keyField_ < 0) {
        order_.insert(std::upper_bound(order_.begin(), order_.end(), recno), recno);
        return;
    }
    const std::string_view key = keyOf(record(recno));
    auto it = std::lower_bound(order_.begin(), order_.end(), recno, [&](std::uint32_t a, std::uint32_t) {
        const auto ka = keyOf(record(a));
        return ka < key || (ka == key && a < recno);
    });
    order_.insert(it, recno);
}

void Dataset::removeFromOrder(std::uint32_t recno, std::string_view key) {
    if (keyField_ < 0) {
        auto it = std::lower_bound(order_.begin(), order_.end(), recno);
        if (it != order_.end() && *it == recno)
            order_.erase(it);
        return;
    }
    // key is the record's key as it was ordered, which may differ from its bytes now.
    auto it = std::lower_bound(order_.begin(), order_.end(), recno, [&](std::uint32_t a, std::uint32_t) {
        const auto ka = a == recno ? key : keyOf(record(a));
        return ka < key || (ka == key && a < recno);
    });
    if (it != order_.end() && *it == recno)
        order_.erase(it);
    else
        std::erase(order_, recno);
}

void Dataset::pullAppended(std::uint32_t count) {
    if (count <= count_)
        return;
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    data_.resize(std::size_t(count) * reclen);
    file_->readRecords(count_ + 1, count - count_, data_.data() + std::size_t(count_) * reclen);
    const std::uint32_t old = count_;
    count_ = count;
    for (std::uint32_t r = old + 1; r <= count; ++r)
        if (isLive(r))
            insertIntoOrder(r);
}

void Dataset::refreshIfChanged() {
    if (!file_ || state_ != State::Browse)
        return;
    if (!changedElsewhere())
        return;
    const std::uint32_t current = currentRecno();
    loadAll();
    buildOrder();
    computeRange();
    placeAt(current, pos_);
    notify(Change::DataChanged);
}

bool Dataset::changedElsewhere() const {
    const auto st = file_->stamp();
    return !(st.size == stampSize_ && st.mtime.tv_sec == stampSec_ && st.mtime.tv_nsec == stampNsec_);
}

// After a write of ours: when someone else had written since we last read, read it all again so
// that their changes are not hidden behind our newer time stamp.
void Dataset::afterWrite(bool stale) {
    if (stale) {
        loadAll();
        buildOrder();
        return;
    }
    const auto st = file_->stamp();
    stampSize_ = st.size;
    stampSec_ = st.mtime.tv_sec;
    stampNsec_ = st.mtime.tv_nsec;
}

void Dataset::refresh() {
    checkBrowse();
    refreshIfChanged();
}

// ---- moving ----

void Dataset::checkBrowse() {
    if (state_ != State::Browse)
        post();
}

void Dataset::first() {
    requireOpen();
    checkBrowse();
    refreshIfChanged();
    pos_ = visibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = pos_ < 0;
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
        while (!raw.empty() && raw.back() == ' ')
            raw.remove_suffix(1);
        return options_.oemText ? oem::toAnsi(raw) : std::string(raw);
    }
    case 'N':
        return std::string(trimBlanks(raw));
    case 'D': {
        const auto date = parseDateText(raw);
        return date ? formatDate(*date) : std::string();
    }
    case 'M': {
        if (pending) {
            auto it = memoEdits_.find(pos);
            if (it != memoEdits_.end())
                return it->second;
        }
        const std::uint32_t block = memoBlock(raw);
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
        std::string bytes = options_.oemText ? oem::toOem(cut) : std::string(cut);
        std::memset(dest, ' ', width);
        std::memcpy(dest, bytes.data(), bytes.size());
        break;
    }
    case 'N': {
        const std::string_view value = trimBlanks(text);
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
        const std::string_view value = trimBlanks(text);
        if (value.empty()) {
            std::memset(dest, ' ', width);
            break;
        }
        const auto date = parseDateText(value);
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
    return parseDateText(std::string_view(rec + f.offset, 8));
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
        // Memo texts go first: until the record is written nothing points to them.
        for (const auto& [pos, text] : memoEdits_) {
            const auto& f = file_->fields()[static_cast<std::size_t>(pos)];
            const std::uint32_t block = file_->memo()->append(text);
            char digits[16];
            std::snprintf(digits, sizeof digits, "%10s", block == 0 ? "" : std::to_string(block).c_str());
            std::memcpy(bytes.data() + f.offset, digits, 10);
        }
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
    for (const auto& [pos, text] : memoEdits_) {
        const auto& f = file_->fields()[static_cast<std::size_t>(pos)];
        const std::uint32_t block = file_->memo()->append(text);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%10s", block == 0 ? "" : std::to_string(block).c_str());
        std::memcpy(bytes.data() + f.offset, digits, 10);
    }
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
    pos_ = visibleCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = pos_ < 0;
    notify(Change::DataChanged);
}

} // namespace tables
