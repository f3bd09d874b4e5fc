#pragma once

#include "tables/FieldCodec.h"
#include "tables/FileLock.h"
#include "tables/RecordStore.h"
#include "tables/TableError.h"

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

class DbfFile;
class MdxIndex;

struct DatasetOptions {
    bool oemText = false;  // character fields hold code page 866 and are converted on access
    std::string indexFile; // production index kept valid, e.g. "phone.MDX"
    std::string indexTag;  // its tag, which is also the name of the field it orders by, e.g. "CAT"
};

// A cursor over one dBase table, shared with other processes. Records flagged deleted are never
// seen. The order is the tag's (key, then record number) when an index is given, the file's
// otherwise; a master link narrows it to the records whose field equals the master's current one.
//
// Text is windows-1251 bytes. Character fields read without trailing blanks; numeric fields as
// their decimal digits; date fields as dd.mm.yyyy (empty when blank); memo fields as the whole text.
class Dataset {
public:
    enum class Change { Opened, Closed, Moved, DataChanged };

    explicit Dataset(std::string tableName, DatasetOptions options = {});
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const std::string& tableName() const { return tableName_; }

    // Opening an open table does nothing. Failures throw TableError (accessDenied() when the
    // system refused access). A missing or stale index is rebuilt from the table.
    void open();
    // A pending insert or edit is posted first.
    void close();
    bool isOpen() const;

    // Moves post a pending insert or edit first. first() and last() also read the file again
    // when another process changed it.
    void first();
    void next();
    void prior();
    void last();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const { return visibleCount() == 0; }
    // Reads the file again when another process changed it; keeps the current record when it can.
    void refresh();

    void insert();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    bool isEditing() const { return state_ != State::Browse; }

    int fieldCount() const;
    std::string fieldName(int pos) const;
    int fieldIndex(std::string_view name) const; // without regard to letter case; -1 when absent

    std::string fieldText(std::string_view name) const;
    std::string fieldText(int pos) const;
    // Only while inserting or editing. Text is cut to the field's width; a numeric field takes a
    // decimal 32-bit integer (or empty text) and throws TableError for anything else.
    void setFieldText(std::string_view name, std::string_view text);
    void setFieldText(int pos, std::string_view text);
    std::optional<Date> fieldDate(std::string_view name) const;
    void setFieldDate(std::string_view name, Date date);

    int recordCount() const;  // every record of the file, deleted ones included
    int recordNumber() const; // of the current record; 0 when there is none
    // Moves to that record when it is in the current view; otherwise the position stays.
    void setRecordNumber(int recno);

    void setMaster(Dataset* master, std::string field);
    Dataset* master() const { return master_; }

    // The live records of the current view in order, for grids.
    int visibleCount() const;
    int visibleRow() const; // -1 when there is no current record
    void moveToRow(int row);
    std::string fieldTextAt(int row, int pos) const;

    int subscribe(std::function<void(Change)> callback);
    void unsubscribe(int token);

private:
    enum class State { Browse, Insert, Edit };

    void requireOpen() const;
    int requireField(std::string_view name) const;
    void checkBrowse();
    void notify(Change change);
    const char* record(std::uint32_t recno) const;
    bool isLive(std::uint32_t recno) const;
    static constexpr int kPrefetchRows = 8;
    void prefetchRow(int row) const;
    std::string_view keyOf(const char* rec) const;
    std::uint32_t currentRecno() const;
    std::string textOf(const char* rec, int pos, bool pending) const;

    void loadAll();
    void buildOrder();
    void openIndex();
    bool indexMatches();
    void verifyIndex();
    void pullAppended(std::uint32_t count);
    void insertIntoOrder(std::uint32_t recno);
    void removeFromOrder(std::uint32_t recno, std::string_view key);
    void computeRange();
    int rowOf(std::uint32_t recno) const;
    void placeAt(std::uint32_t recno, int fallbackRow);
    void refreshIfChanged();
    bool changedElsewhere() const;
    void afterWrite(bool stale);
    void followMaster();
    void detachMaster();
    void postInsert();
    void postEdit();
    void storeMemos(std::string& bytes);
    void toFirstRow();
    void indexUpdate(const std::function<void()>& change);

    std::string tableName_;
    DatasetOptions options_;
    std::unique_ptr<DbfFile> file_;
    std::unique_ptr<MdxIndex> index_;
    std::filesystem::path indexPath_;
    int keyField_ = -1;

    RecordStore data_;
    std::uint32_t count_ = 0;
    std::vector<std::uint32_t> order_; // live records in order
    std::size_t lo_ = 0, hi_ = 0;      // the current view: order_[lo_, hi_)
    int pos_ = -1;                     // row in the view
    bool eof_ = true, bof_ = true;

    State state_ = State::Browse;
    std::string buffer_;
    std::map<int, std::string> memoEdits_;
    ByteLock editLock_;
    std::uint32_t editRecno_ = 0;

    Dataset* master_ = nullptr;
    std::string masterField_;
    int masterToken_ = 0;
    std::vector<Dataset*> details_;

    std::vector<std::pair<int, std::function<void(Change)>>> subscribers_;
    int nextToken_ = 1;
    std::int64_t stampSize_ = -1;
    std::int64_t stampSec_ = 0, stampNsec_ = 0;
};

} // namespace tables
