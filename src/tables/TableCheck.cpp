#include "tables/TableCheck.h"

#include "tables/DatasetStore.h"
#include "tables/DbfFile.h"
#include "tables/FieldCodec.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

namespace tables {

namespace {

using fieldcodec::trimBlanks;

bool validInteger(std::string_view s) {
    s = trimBlanks(s);
    if (s.empty())
        return true;
    std::int32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool validDate(std::string_view s) {
    return trimBlanks(s).empty() || (s.size() == 8 && fieldcodec::parseDate(s));
}

// The faults of one table, with the table's name in front; past 20 record faults only the count grows.
class Faults {
public:
    Faults(std::vector<std::string>& out, std::string name) : out_(out), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void add(std::string text) { out_.push_back(std::move(text)); }
    void ofTable(const std::string& what) { add(name_ + ": " + what); }
    void ofRecord(std::uint32_t recno, const std::string& what) {
        if (counted())
            add(name_ + ", record " + std::to_string(recno) + ": " + what);
    }
    // Counts a fault of a record; false once more than 20 were counted.
    bool counted() { return ++reported_ <= 20; }

private:
    std::vector<std::string>& out_;
    std::string name_;
    int reported_ = 0;
};

// The records of a table as read for the check.
struct Records {
    std::uint32_t count = 0;
    std::size_t length = 0;
    std::vector<char> bytes;
    const char* record(std::uint32_t recno) const { return bytes.data() + std::size_t(recno - 1) * length; }
};

// The table file and its memo file are there and the table opens; null otherwise.
std::unique_ptr<DbfFile> openTable(const std::filesystem::path& folder, const TableSchema& schema, Faults& faults) {
    const auto path = findFileNoCase(folder, schema.fileName);
    if (!path) {
        faults.ofTable("missing");
        return nullptr;
    }
    if (!schema.memoFile.empty() && !findFileNoCase(folder, schema.memoFile))
        faults.add("\"" + schema.memoFile + "\": missing");
    try {
        return std::make_unique<DbfFile>(*path, DbfFile::Opening::AsIs);
    } catch (const TableError& e) {
        faults.add(e.what());
        return nullptr;
    }
}

bool fieldsMatchSchema(const DbfFile& file, const TableSchema& schema) {
    const auto& fields = file.fields();
    if (fields.size() != schema.fields.size())
        return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!equalsNoCase(fields[i].name, schema.fields[i].name) || fields[i].type != schema.fields[i].type ||
            fields[i].width != schema.fields[i].width || fields[i].decimals != 0)
            return false;
    return true;
}

std::optional<Records> readAll(const DbfFile& file, Faults& faults) {
    Records records;
    try {
        records.count = file.readCount();
        records.length = static_cast<std::size_t>(file.recordLength());
        records.bytes.resize(std::size_t(records.count) * records.length);
        if (records.count > 0)
            file.readRecords(1, records.count, records.bytes.data());
    } catch (const TableError& e) {
        faults.add(e.what());
        return std::nullopt;
    }
    return records;
}

// What is wrong with one field's bytes; empty when nothing is.
std::string fieldFault(const DbfFile& file, const FieldDef& f, std::string_view value) {
    if (f.type == 'N' && !validInteger(value))
        return "field " + f.name + " holds no integer";
    if (f.type == 'D' && !validDate(value))
        return "field " + f.name + " holds no date";
    if (f.type != 'M')
        return {};
    const std::string_view digits = trimBlanks(value);
    std::uint32_t block = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
    if (!digits.empty() && (ec != std::errc() || ptr != digits.data() + digits.size()))
        return "field " + f.name + " holds no block number";
    try {
        if (file.memo())
            file.memo()->read(block);
    } catch (const TableError& e) {
        return e.what();
    }
    return {};
}

void checkRecords(const DbfFile& file, const Records& records, Faults& faults) {
    for (std::uint32_t r = 1; r <= records.count; ++r) {
        const char* rec = records.record(r);
        if (rec[0] != ' ' && rec[0] != '*')
            faults.ofRecord(r, "bad deletion flag");
        for (const auto& f : file.fields()) {
            const std::string fault = fieldFault(file, f, std::string_view(rec + f.offset, std::size_t(f.width)));
            if (!fault.empty())
                faults.ofRecord(r, fault);
        }
    }
    if (file.memo()) {
        const std::string memoFault = file.memo()->checkHeader();
        if (!memoFault.empty())
            faults.add(memoFault);
    }
}

// One tag's tree is sound and lists every record once, in order, under the record's own key in field key.
void checkTag(const std::filesystem::path& indexPath, const std::string& indexName, const std::string& tag,
              const FieldDef& key, const Records& records, Faults& faults) {
    try {
        MdxIndex index(indexPath, tag);
        for (const auto& problem : index.verify())
            faults.add(indexName + ": " + problem);
        const auto entries = index.entries();
        std::vector<int> seen(records.count + 1, 0);
        bool orderOk = true;
        bool keysOk = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (e.recno < 1 || e.recno > records.count) {
                faults.add(indexName + ": an entry of tag " + tag + " points to record " + std::to_string(e.recno) +
                           ", past the table's end");
                continue;
            }
            ++seen[e.recno];
            const std::string_view field(records.record(e.recno) + key.offset, static_cast<std::size_t>(key.width));
            keysOk = keysOk && e.key == MdxIndex::keyFor(index.keyType(), field);
            if (i > 0) {
                const auto& p = entries[i - 1];
                const int c = MdxIndex::compareKeys(index.keyType(), p.key, e.key);
                orderOk = orderOk && (c < 0 || (c == 0 && p.recno < e.recno));
            }
        }
        if (!keysOk)
            faults.add(indexName + ": some keys of tag " + tag + " differ from their records");
        if (!orderOk)
            faults.add(indexName + ": the entries of tag " + tag + " are out of order");
        for (std::uint32_t r = 1; r <= records.count; ++r) {
            if (seen[r] == 1)
                continue;
            faults.add(indexName + ": record " + std::to_string(r) + " is indexed " + std::to_string(seen[r]) +
                       " times in tag " + tag);
            if (!faults.counted())
                break;
        }
    } catch (const MdxError& e) {
        faults.add(e.what());
    }
}

// Every tag of the index: the table's own and those of other programs, which are kept up to date as well when
// they order by a plain character or numeric field; a tag of any other kind is reported, since writes leave it
// behind.
void checkIndex(const std::filesystem::path& folder, const TableSchema& schema, const DbfFile& file,
                const Records& records, Faults& faults) {
    const std::string indexName = "\"" + schema.indexFile + "\"";
    if (!file.productionIndexFlag())
        faults.ofTable("the header does not mark its production index");
    const auto indexPath = findFileNoCase(folder, schema.indexFile);
    if (!indexPath) {
        faults.add(indexName + ": missing");
        return;
    }
    const auto& fields = file.fields();
    const auto key = std::find_if(fields.begin(), fields.end(),
                                  [&](const FieldDef& f) { return equalsNoCase(f.name, schema.indexTag); });
    checkTag(*indexPath, indexName, schema.indexTag, *key, records, faults);
    for (const MdxIndex::TagInfo& tag : MdxIndex::tags(*indexPath)) {
        if (equalsNoCase(tag.name, schema.indexTag))
            continue;
        const int field = DatasetStore::keptTagField(tag, fields);
        if (field < 0)
            faults.add(indexName + ": tag " + tag.name + " (" + tag.expression +
                       ") is not kept up to date by this program");
        else
            checkTag(*indexPath, indexName, tag.name, fields[static_cast<std::size_t>(field)], records, faults);
    }
}

void checkOne(const std::filesystem::path& folder, const TableSchema& schema, std::vector<std::string>& out) {
    Faults faults(out, "\"" + schema.fileName + "\"");
    const std::unique_ptr<DbfFile> file = openTable(folder, schema, faults);
    if (!file)
        return;
    if (!fieldsMatchSchema(*file, schema)) {
        faults.ofTable("the fields differ from the table's schema");
        return;
    }
    const std::optional<Records> records = readAll(*file, faults);
    if (!records)
        return;
    checkRecords(*file, *records, faults);
    if (!schema.indexFile.empty())
        checkIndex(folder, schema, *file, *records, faults);
}

} // namespace

std::vector<std::string> checkTables(const std::filesystem::path& folder) {
    std::vector<std::string> faults;
    for (const TableSchema* schema : allSchemas())
        checkOne(folder, *schema, faults);
    return faults;
}

} // namespace tables
