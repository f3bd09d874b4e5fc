#pragma once

#include "tables/Dataset.h"
#include "tables/DbfFile.h"
#include "tables/Mdx.h"
#include "tables/MdxOtherTags.h"
#include "tables/RecordStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tables {

class MdxIndex;

// The storage side of a Dataset: the table's records in memory as the file held them when last read, the
// production index kept in step with every write, and the memo texts. Another process may change the file
// at any time; the store notices it by the file's stamp and reads the table again when asked.
class DatasetStore {
public:
    // Opens the table and reads it. With an index, the index is compared with the table and made anew from
    // it when it is missing, damaged or stale. Throws TableError.
    DatasetStore(const std::filesystem::path& table, const DatasetOptions& options);
    ~DatasetStore();
    DatasetStore(const DatasetStore&) = delete;
    DatasetStore& operator=(const DatasetStore&) = delete;

    DbfFile& file() { return *file_; }
    const DbfFile& file() const { return *file_; }
    const std::vector<FieldDef>& fields() const { return file_->fields(); }
    int fieldIndex(std::string_view name) const; // without regard to letter case; -1 when absent

    // The field the index orders by; -1 without an index.
    int indexField() const { return indexField_; }

    // Records 1..count(), deleted ones included, as last read or written by us.
    std::uint32_t count() const { return count_; }
    const char* record(std::uint32_t recno) const {
        return data_.data() + std::size_t(recno - 1) * static_cast<std::size_t>(file_->recordLength());
    }
    bool isLive(std::uint32_t recno) const { return record(recno)[0] != '*'; }
    std::string_view keyOf(const char* rec, int field) const {
        const auto& f = file_->fields()[static_cast<std::size_t>(field)];
        return std::string_view(rec + f.offset, static_cast<std::size_t>(f.width));
    }

    // When the index check at open found the index sound: the live records in index order. Given once.
    std::optional<std::vector<std::uint32_t>> takeIndexOrder();

    // Whether someone else wrote the table since we last read or wrote it.
    bool changedElsewhere() const;
    // Reads every record again.
    void reload();

    // The record as it is on disk now (the caller holds its lock). One that another process deleted is
    // taken into memory as deleted.
    std::string readCurrent(std::uint32_t recno);

    // What a write did to the records in memory: read them all again (another process had written
    // meanwhile), or took in the records from `first` to `last`, those other processes appended included.
    // After an append, `last` is the new record either way.
    struct Written {
        bool reloaded = false;
        std::uint32_t first = 0, last = 0;
    };

    // Memo texts first, then the record as count + 1, then the index entry. bytes is the record with its
    // deletion flag; its memo fields get the new block numbers.
    Written append(std::string bytes, const std::map<int, std::string>& memoTexts);
    // Records appended together under one lock, in one write, with one flush of their memo texts
    // (memoTexts, when given, holds each record's); their index entries go into each tag in one change.
    Written appendMany(std::string records, std::uint32_t count,
                       const std::vector<std::map<int, std::string>>& memoTexts = {});
    // Memo texts first, then the record in place (the caller holds its lock), then the index entry when
    // the key changed.
    Written rewrite(std::uint32_t recno, std::string bytes, const std::map<int, std::string>& memoTexts);
    // Flags the record deleted; it keeps its place in the file and in the index.
    Written markDeleted(std::uint32_t recno);

private:
    void requireWritable() const;
    void loadAll();
    void stampNow();
    void openIndex(const DatasetOptions& options);
    // type is the tag's key type, 'C' or 'N'.
    bool indexMatches(const std::string& tag, int field, char type, std::unique_ptr<MdxIndex>& index, bool takeOrder);
    void checkIndex(const std::string& tag);
    // The records as the other programs' tags are compared with.
    TagRecords tagRecords() const;
    // Every record by the key in field, deleted ones too, as a tag of the key type holds them.
    std::vector<MdxIndex::Entry> expectedEntries(int field, char type) const;
    // The key a tag holds for a record.
    std::string tagKey(const MdxIndex& index, const char* rec, int field) const;
    void pullAppended(std::uint32_t count);
    // True when a text was written, which the caller flushes before the record.
    bool storeMemos(std::string& bytes, const std::map<int, std::string>& memoTexts);
    // A pointer past the memo file's end: blanked in the record on disk, with a notice (open for reading,
    // in memory only).
    void mendMemoPointer(std::uint32_t recno, const FieldDef& f, char* field);
    // Runs change on every tag kept up to date, with the field it orders by.
    void indexUpdate(const std::function<void(MdxIndex&, int field)>& change);
    Written afterWrite(bool stale, std::uint32_t first, std::uint32_t last);

    std::unique_ptr<DbfFile> file_;
    bool readOnly_ = false;
    std::unique_ptr<MdxIndex> index_;
    std::filesystem::path indexPath_;
    int indexField_ = -1;
    // Other programs' tags in the same file, kept up to date as well where their expressions are understood.
    OtherTags otherTags_;
    std::optional<std::vector<std::uint32_t>> indexOrder_;

    RecordStore data_;
    std::uint32_t count_ = 0;
    DbfFile::Stamp stamp_;
};

} // namespace tables
