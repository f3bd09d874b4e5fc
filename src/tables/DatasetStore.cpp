// How a Dataset keeps the table's records in memory, reads them again when others change the file, keeps the
// index in step and stores memo texts.

#include "tables/DatasetStore.h"

#include "tables/FieldCodec.h"
#include "tables/FileIo.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "tables/MdxKey.h"
#include "tables/Schemas.h"
#include "text/PeerText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tables {

namespace {

// A tag name of another program as a one-line message may quote it: a damaged index's control characters
// become '?'.
std::string shownTagName(std::string_view name) {
    std::string out = peertext::cleaned(name);
    std::replace(out.begin(), out.end(), '\n', '?');
    return out;
}

} // namespace

DatasetStore::DatasetStore(const std::filesystem::path& table, const DatasetOptions& options)
    // A store open for reading leaves a cut tail on disk as it is and reads the whole records there.
    : file_(std::make_unique<DbfFile>(table, options.readOnly ? DbfFile::Opening::AsIs : DbfFile::Opening::Mend)),
      readOnly_(options.readOnly) {
    // Every field is looked up by name and by place from here on: a table of the program's with a field
    // missing, renamed or of another type is refused once, here.
    requireSchemaFields(*file_);
    try {
        if (options.indexFile.empty() || readOnly_)
            loadAll();
        else
            openIndex(options);
    } catch (const MdxError& e) {
        throw TableError(e.what());
    }
}

DatasetStore::~DatasetStore() = default;

int DatasetStore::fieldIndex(std::string_view name) const {
    const auto& fields = file_->fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsNoCase(fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

void DatasetStore::requireWritable() const {
    if (readOnly_)
        throw TableError("The table " + file_->quotedName() + " is open for reading only");
}

std::optional<std::vector<std::uint32_t>> DatasetStore::takeIndexOrder() {
    auto order = std::move(indexOrder_);
    indexOrder_.reset();
    return order;
}

// ---- reading ----

void DatasetStore::loadAll() {
    const std::uint32_t count = file_->readCount();
    RecordStore data;
    data.resize(std::size_t(count) * file_->recordLength());
    if (count > 0)
        file_->readRecords(1, count, data.data());
    // A memo pointer past the end of the memo file points at a text a cut took away: the record is
    // kept without it.
    if (MemoFile* memo = file_->memo()) {
        const int reclen = file_->recordLength();
        for (const auto& f : file_->fields()) {
            if (f.type != 'M')
                continue;
            for (std::uint32_t r = 0; r < count; ++r) {
                char* field = data.data() + std::size_t(r) * reclen + f.offset;
                if (!memo->contains(fieldcodec::memoBlock(std::string_view(field, 10))))
                    mendMemoPointer(r + 1, f, field);
            }
        }
    }
    data_ = std::move(data);
    count_ = count;
    otherTags_.reloaded();
    stampNow();
}

void DatasetStore::mendMemoPointer(std::uint32_t recno, const FieldDef& f, char* field) {
    if (readOnly_) {
        std::memset(field, ' ', 10); // read without the lost text; the file stays as it is
        return;
    }
    MemoFile* memo = file_->memo();
    ByteLock lock = file_->lockRecord(recno);
    std::string fresh(static_cast<std::size_t>(file_->recordLength()), ' ');
    file_->readRecords(recno, 1, fresh.data());
    const std::string_view onDisk(fresh.data() + f.offset, 10);
    if (!memo->contains(fieldcodec::memoBlock(onDisk))) {
        std::memset(fresh.data() + f.offset, ' ', 10);
        file_->writeRecord(recno, fresh.data());
        file_->flush();
        const std::string memoName = fileio::inQuotes(memo->path());
        addTableNotice({"Record " + std::to_string(recno) + " of " + file_->quotedName() + " pointed past the end of " +
                            memoName + ", whose text was lost in a cut; the record is kept without it.",
                        "MemoMended",
                        {std::to_string(recno), file_->quotedName(), memoName}});
    }
    std::memcpy(field, fresh.data() + f.offset, 10);
}

void DatasetStore::reload() {
    loadAll();
}

void DatasetStore::stampNow() {
    stamp_ = file_->stamp();
}

bool DatasetStore::changedElsewhere() const {
    return !(file_->stamp() == stamp_);
}

void DatasetStore::pullAppended(std::uint32_t count) {
    if (count <= count_)
        return;
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    data_.resize(std::size_t(count) * reclen);
    file_->readRecords(count_ + 1, count - count_, data_.data() + std::size_t(count_) * reclen);
    count_ = count;
    otherTags_.reloaded();
}

std::string DatasetStore::readCurrent(std::uint32_t recno) {
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    std::string fresh(reclen, ' ');
    file_->readRecords(recno, 1, fresh.data());
    if (fresh[0] == '*')
        std::memcpy(data_.data() + std::size_t(recno - 1) * reclen, fresh.data(), reclen);
    return fresh;
}

// ---- the index ----

void DatasetStore::openIndex(const DatasetOptions& options) {
    indexField_ = fieldIndex(options.indexTag);
    if (indexField_ < 0 || file_->fields()[static_cast<std::size_t>(indexField_)].type != 'C')
        throw TableError("The table " + file_->quotedName() + " has no character field " + options.indexTag +
                         " for its index tag");
    const std::filesystem::path folder = file_->path().parent_path();
    const auto found = findFileNoCase(folder, options.indexFile);
    indexPath_ = found ? *found : folder / options.indexFile;

    // Appends are held off while the index is compared with the table; appenders change both under
    // this lock, so the two agree whenever it is free.
    ByteLock appendLock = file_->lockAppend();
    loadAll();
    checkIndex(options.indexTag);
    if (!file_->productionIndexFlag() || !file_->fields()[static_cast<std::size_t>(indexField_)].indexed)
        file_->setIndexFlags(indexField_);
}

// Opens the index, throwing MdxError when it is damaged. True when it lists every record once, in key order
// then record order, with the record's key; the live ones then give the order of the view. The order itself is
// part of the check of the tree, in the same pass. Index order visits the records out of file order, so each
// entry waits a few steps in a small queue while its record is fetched into the cache.
bool DatasetStore::indexMatches(const std::string& tag, int field, char type, std::unique_ptr<MdxIndex>& index,
                                bool takeOrder) {
    const std::size_t width = type == 'N' ? std::size_t(mdx::kNumericKeyLength)
                                          : static_cast<std::size_t>(fields()[static_cast<std::size_t>(field)].width);
    std::string number; // the key of a numeric field, made anew for each record
    auto keyIn = [&](const char* rec) {
        if (type != 'N')
            return keyOf(rec, field);
        number = mdx::numericKey(keyOf(rec, field));
        return std::string_view(number);
    };
    constexpr std::uint32_t kAhead = 16;
    std::string queued(kAhead * width, ' '); // keys of the entries waiting, by position modulo kAhead
    std::uint32_t queuedRecno[kAhead] = {};
    std::vector<std::uint32_t> order;
    order.reserve(count_);
    std::uint32_t seen = 0;
    auto compare = [&](std::uint32_t slot) {
        const std::uint32_t recno = queuedRecno[slot];
        const char* rec = record(recno);
        const std::string_view own = keyIn(rec);
        if (std::memcmp(own.data(), queued.data() + slot * width, width) != 0)
            return false;
        if (takeOrder && rec[0] != '*')
            order.push_back(recno);
        return true;
    };
    const MdxIndex::EntryVisitor visit = [&](std::string_view key, std::uint32_t recno) {
        if (recno < 1 || recno > count_ || seen >= count_ || key.size() != width)
            return false;
        const char* rec = record(recno);
        const std::string_view bytes = keyOf(rec, field);
        __builtin_prefetch(rec);
        __builtin_prefetch(bytes.data() + bytes.size() - 1);
        const std::uint32_t slot = seen % kAhead;
        if (seen >= kAhead && !compare(slot))
            return false;
        std::memcpy(queued.data() + slot * width, key.data(), width);
        queuedRecno[slot] = recno;
        ++seen;
        return true;
    };
    bool complete = false;
    index = std::make_unique<MdxIndex>(indexPath_, tag, visit, complete);
    // Keys of another length or kind never match the field's, even when the table has no record to compare.
    if (index->keyLength() != static_cast<int>(width) || index->keyType() != type)
        return false;
    for (std::uint32_t i = seen >= kAhead ? seen - kAhead : 0; complete && i < seen; ++i)
        complete = compare(i % kAhead);
    if (!complete || seen != count_)
        return false;
    if (takeOrder)
        indexOrder_ = std::move(order);
    return true;
}

std::vector<MdxIndex::Entry> DatasetStore::expectedEntries(int field, char type) const {
    std::vector<MdxIndex::Entry> entries;
    entries.reserve(count_);
    for (std::uint32_t r = 1; r <= count_; ++r)
        entries.push_back({MdxIndex::keyFor(type, keyOf(record(r), field)), r});
    std::stable_sort(entries.begin(), entries.end(), [type](const MdxIndex::Entry& a, const MdxIndex::Entry& b) {
        return MdxIndex::compareKeys(type, a.key, b.key) < 0;
    });
    return entries;
}

void DatasetStore::checkIndex(const std::string& tag) {
    const int width = file_->fields()[static_cast<std::size_t>(indexField_)].width;
    const bool exists = std::filesystem::exists(indexPath_);
    // Our tag keeps every record in ascending order; one that another program made over into something else
    // cannot serve the view.
    const bool usable = exists && plainTag(indexPath_, tag);
    if (usable) {
        try {
            if (indexMatches(tag, indexField_, 'C', index_, true)) {
                index_->dropLeftovers();
                return otherTags_.open(indexPath_, tag, fields(), tagRecords());
            }
        } catch (const MdxError&) {
            index_.reset();
        }
    }
    // A tag that disagrees with the table or whose tree is damaged is rebuilt in place, the other tags untouched.
    // The index holds deleted records as well: the expected entries are every record by key.
    index_.reset();
    if (usable) {
        try {
            MdxIndex::rebuildTag(indexPath_, tag, width, expectedEntries(indexField_, 'C'));
            index_ = std::make_unique<MdxIndex>(indexPath_, tag);
            return otherTags_.open(indexPath_, tag, fields(), tagRecords());
        } catch (const MdxError&) {
            index_.reset();
        }
    }
    // Only a file that holds nothing but our tag may be made anew: other programs' tags would be lost.
    if (exists) {
        std::string others;
        for (const MdxIndex::TagInfo& info : MdxIndex::tags(indexPath_))
            if (!equalsNoCase(info.name, tag))
                others += (others.empty() ? "" : ", ") + shownTagName(info.name);
        if (!others.empty()) {
            const std::string name = indexPath_.filename().string();
            throw TableError("Tag " + tag + " of the index file \"" + name +
                                 "\" cannot be used, and a new file would not keep tag " + others +
                                 " of another program. The file was left as it was.",
                             "IndexTagsKept", {name, tag, others});
        }
    }
    std::error_code ec;
    std::filesystem::remove(indexPath_, ec);
    MdxIndex::create(indexPath_, tag, tag, width, expectedEntries(indexField_, 'C'));
    index_ = std::make_unique<MdxIndex>(indexPath_, tag);
}

TagRecords DatasetStore::tagRecords() const {
    return {count_, [this](std::uint32_t recno) { return record(recno); }};
}

std::string DatasetStore::tagKey(const MdxIndex& index, const char* rec, int field) const {
    return MdxIndex::keyFor(index.keyType(), keyOf(rec, field));
}

// The record is written by now. A tag that fails to take the change is left alone from here on;
// whoever opens the table next finds it stale and rebuilds it from the table.
void DatasetStore::indexUpdate(const std::function<void(MdxIndex&, int field)>& change) {
    if (!index_)
        return;
    try {
        change(*index_, indexField_);
    } catch (const MdxError&) {
        index_.reset();
    }
}

// ---- writing ----

// Memo texts go first, into new blocks: until the record is written nothing points to them. They
// are flushed by the caller before the record that points at them is written.
bool DatasetStore::storeMemos(std::string& bytes, const std::map<int, std::string>& memoTexts) {
    bool stored = false;
    for (const auto& [pos, text] : memoTexts) {
        const auto& f = file_->fields()[static_cast<std::size_t>(pos)];
        const std::uint32_t block = file_->memo()->append(text);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%10s", block == 0 ? "" : std::to_string(block).c_str());
        std::memcpy(bytes.data() + f.offset, digits, 10);
        stored = stored || block != 0;
    }
    return stored;
}

// After a write of ours: when someone else had written since we last read, read it all again so
// that their changes are not hidden behind our newer time stamp.
DatasetStore::Written DatasetStore::afterWrite(bool stale, std::uint32_t first, std::uint32_t last) {
    if (stale)
        loadAll();
    else
        stampNow();
    return {stale, first, last};
}

DatasetStore::Written DatasetStore::append(std::string bytes, const std::map<int, std::string>& memoTexts) {
    requireWritable();
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    ByteLock appendLock = file_->lockAppend();
    // Records other processes appended since we last looked come in first.
    const bool stale = changedElsewhere();
    const std::uint32_t onDisk = file_->readCount();
    bool reloaded = false;
    const std::uint32_t first = count_ + 1;
    if (onDisk < count_) {
        loadAll();
        reloaded = true;
    } else {
        pullAppended(onDisk);
    }
    if (storeMemos(bytes, memoTexts))
        file_->memo()->flush();
    const std::uint32_t recno = count_ + 1;
    file_->appendRecord(recno, bytes.data());
    // The append lock is still held, so no one compares the index with the table meanwhile.
    indexUpdate([&](MdxIndex& index, int field) { index.insert({tagKey(index, bytes.data(), field), recno}); });
    data_.resize(std::size_t(recno) * reclen);
    std::memcpy(data_.data() + std::size_t(count_) * reclen, bytes.data(), reclen);
    count_ = recno;
    otherTags_.appended(recno, recno, tagRecords());
    Written written = afterWrite(stale, first, recno);
    // The count reaches the disk before the append is reported; others may append meanwhile.
    appendLock.release();
    file_->flush();
    written.reloaded = written.reloaded || reloaded;
    return written;
}

DatasetStore::Written DatasetStore::appendMany(std::string records, std::uint32_t count,
                                               const std::vector<std::map<int, std::string>>& memoTexts) {
    requireWritable();
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    ByteLock appendLock = file_->lockAppend();
    const bool stale = changedElsewhere();
    const std::uint32_t onDisk = file_->readCount();
    bool reloaded = false;
    if (onDisk < count_) {
        loadAll();
        reloaded = true;
    } else {
        pullAppended(onDisk);
    }
    const std::uint32_t first = count_ + 1;
    bool memos = false;
    for (std::size_t i = 0; i < memoTexts.size() && i < count; ++i) {
        std::string bytes = records.substr(i * reclen, reclen);
        if (storeMemos(bytes, memoTexts[i])) {
            std::memcpy(records.data() + i * reclen, bytes.data(), reclen);
            memos = true;
        }
    }
    if (memos)
        file_->memo()->flush();
    file_->appendRecords(first, records.data(), count);
    data_.resize(std::size_t(count_ + count) * reclen);
    std::memcpy(data_.data() + std::size_t(count_) * reclen, records.data(), std::size_t(count) * reclen);
    count_ += count;
    // The append lock is still held, so no one compares the index with the table meanwhile.
    // Only the new records' keys are merged into the tag: what the table held already is not looked at.
    indexUpdate([&](MdxIndex& index, int field) {
        std::vector<MdxIndex::Entry> added;
        added.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            added.push_back({tagKey(index, records.data() + std::size_t(i) * reclen, field), first + i});
        index.insertMany(std::move(added));
    });
    otherTags_.appended(first, count_, tagRecords());
    Written written = afterWrite(stale, first, count_);
    appendLock.release();
    file_->flush();
    written.reloaded = written.reloaded || reloaded;
    return written;
}

DatasetStore::Written DatasetStore::rewrite(std::uint32_t recno, std::string bytes,
                                            const std::map<int, std::string>& memoTexts) {
    requireWritable();
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    const bool stale = changedElsewhere();
    if (storeMemos(bytes, memoTexts))
        file_->memo()->flush();
    char* stored = data_.data() + std::size_t(recno - 1) * reclen;
    auto keyIn = [&](const char* rec, int field) {
        const auto& f = fields()[static_cast<std::size_t>(field)];
        return std::string(rec + f.offset, static_cast<std::size_t>(f.width));
    };
    auto changes = [&](int field) { return keyIn(stored, field) != keyIn(bytes.data(), field); };
    bool keyChanged = index_ && changes(indexField_);
    keyChanged = keyChanged || otherTags_.keysDiffer(stored, bytes.data());
    if (keyChanged) {
        // Holding the append lock keeps a process that opens the table from comparing the index meanwhile.
        ByteLock appendLock = file_->lockAppend();
        // The index follows the record on disk, whose key another process may have changed meanwhile.
        std::string onDisk(reclen, ' ');
        file_->readRecords(recno, 1, onDisk.data());
        file_->writeRecord(recno, bytes.data());
        indexUpdate([&](MdxIndex& index, int field) {
            const std::string before = tagKey(index, onDisk.data(), field), after = tagKey(index, bytes.data(), field);
            if (before == after)
                return;
            index.remove({before, recno});
            index.insert({after, recno});
        });
        otherTags_.rewritten(recno, onDisk.data(), bytes.data(), tagRecords());
    } else {
        file_->writeRecord(recno, bytes.data());
    }
    std::memcpy(stored, bytes.data(), reclen);
    return afterWrite(stale, 0, 0);
}

DatasetStore::Written DatasetStore::markDeleted(std::uint32_t recno) {
    requireWritable();
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    const bool stale = changedElsewhere();
    ByteLock lock = file_->lockRecord(recno);
    std::string fresh(reclen, ' ');
    file_->readRecords(recno, 1, fresh.data());
    fresh[0] = '*';
    file_->writeRecord(recno, fresh.data());
    std::memcpy(data_.data() + std::size_t(recno - 1) * reclen, fresh.data(), reclen);
    return afterWrite(stale, 0, 0);
}

} // namespace tables
