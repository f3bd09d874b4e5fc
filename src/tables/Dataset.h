#pragma once

#include "tables/FieldCodec.h"
#include "tables/FileLock.h"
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

class DatasetStore;
class DatasetView;
struct FieldDef;

struct DatasetOptions {
    bool oemText = false;  // character fields hold code page 866 and are converted on access
    std::string indexFile; // production index kept valid, e.g. "phone.MDX"
    std::string indexTag;  // its tag, which is also the name of the field it orders by, e.g. "CAT"
    // Reading only: nothing is written to the table or its index, not even a repair, and every change is
    // refused. The index is not used; the order is the file's (by the master field under a master link,
    // which within one group is the tag's order as well).
    bool readOnly = false;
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
    bool eof() const;
    bool bof() const;
    bool isEmpty() const { return visibleCount() == 0; }
    // Reads the file again when another process changed it; keeps the current record when it can.
    void refresh();
    // Reads every record from the file again, changed or not: a file's size and time stamp stay the same
    // when another process rewrites records in place within one tick of the clock. For a caller that holds
    // off the other writers and must work from what is on disk. Keeps the current record when it can.
    void reread();

    void insert();
    // Appends many records at once, each given as the texts of its fields in field order (as
    // setFieldText takes them). One lock, one write, one flush of the memo texts and one of the
    // records before the count, and for a large batch one rebuild of the index. The first row of
    // the view is current afterwards.
    void appendRecords(const std::vector<std::vector<std::string>>& rows);
    void edit();
    void post();
    void cancel();
    // A post of an insert is on disk when it returns; an edit or a deletion only once flushed.
    void deleteRecord();
    void flush();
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
    int recordNumberAt(int row) const; // 0 for a row outside the view

    // Grows with every change of the table's contents: opening, our own writes, and another
    // process's changes once they are noticed. Moves and master changes leave it as it is.
    std::uint64_t revision() const { return revision_; }

    int subscribe(std::function<void(Change)> callback);
    void unsubscribe(int token);

private:
    enum class State { Browse, Insert, Edit };

    void requireOpen() const;
    int requireField(std::string_view name) const;
    const FieldDef& field(int pos) const;
    void checkBrowse();
    void notify(Change change);
    std::uint32_t currentRecno() const;
    std::string textOf(const char* rec, int pos, bool pending) const;

    void computeRange();
    void refreshIfChanged();
    void readAgain();
    void followMaster();
    void detachMaster();
    void postInsert();
    void postEdit();
    void endEditing();

    std::string tableName_;
    DatasetOptions options_;
    std::unique_ptr<DatasetStore> store_;
    std::unique_ptr<DatasetView> view_;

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
    std::uint64_t revision_ = 0;
};

} // namespace tables
