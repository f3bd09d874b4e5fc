#include "tables/TableCheck.h"

#include "tables/DbfFile.h"
#include "tables/FieldCodec.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "tables/MdxOtherTags.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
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

// The fields against the schema: one fault naming the field out of place, or one per field of another width.
bool fieldsMatchSchema(const DbfFile& file, const TableSchema& schema, Faults& faults) {
    if (const std::string field = misplacedField(file.fields(), schema); !field.empty()) {
        faults.ofTable("its field " + field + " is not the one the program needs there");
        return false;
    }
    bool same = true;
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const FieldDef& f = file.fields()[i];
        if (f.width != schema.fields[i].width || f.decimals != 0) {
            faults.ofTable("field " + schema.fields[i].name + " is " + std::to_string(f.width) + " wide (" +
                           std::to_string(f.decimals) + " decimals), not " + std::to_string(schema.fields[i].width));
            same = false;
        }
    }
    return same;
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

// What is wrong with one field's bytes; empty when nothing is. lastText grows to the highest block a text starts at.
std::string fieldFault(const DbfFile& file, const FieldDef& f, std::string_view value, std::uint32_t& lastText) {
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
    if (!file.memo())
        return {};
    lastText = std::max(lastText, block);
    return file.memo()->textFault(block);
}

void checkRecords(const DbfFile& file, const Records& records, Faults& faults) {
    std::uint32_t lastText = 0;
    for (std::uint32_t r = 1; r <= records.count; ++r) {
        const char* rec = records.record(r);
        if (rec[0] != ' ' && rec[0] != '*')
            faults.ofRecord(r, "bad deletion flag");
        for (const auto& f : file.fields()) {
            const std::string fault =
                fieldFault(file, f, std::string_view(rec + f.offset, std::size_t(f.width)), lastText);
            if (!fault.empty())
                faults.ofRecord(r, fault);
        }
    }
    if (file.memo()) {
        const std::string memoFault = file.memo()->checkHeader(lastText);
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

// What the tag is, as the check names it.
std::string tagLabel(const MdxIndex::TagInfo& tag) {
    std::string label = "tag " + tag.name + " (" + tag.expression;
    if (tag.filtered)
        label += " FOR " + tag.filter;
    if (tag.descending)
        label += ", descending";
    if (tag.unique)
        label += ", unique";
    return label + ")";
}

// A tag of another program that is kept up to date here: its tree is sound and it lists exactly the entries
// the table gives it.
void checkKeptTag(const std::filesystem::path& indexPath, const std::string& indexName, const TagKeys& keys,
                  const TagRecords& tagRecords, Faults& faults) {
    const std::string label = indexName + ": " + tagLabel(keys.tag());
    try {
        MdxIndex index(indexPath, keys.tag().name);
        for (const auto& problem : index.verify())
            faults.add(indexName + ": " + problem);
        std::vector<MdxIndex::Entry> listed = index.entries(), wanted = keys.expected(tagRecords);
        if (listed == wanted)
            return;
        const auto byKey = [&keys](const MdxIndex::Entry& a, const MdxIndex::Entry& b) { return keys.less(a, b); };
        std::sort(listed.begin(), listed.end(), byKey);
        std::vector<MdxIndex::Entry> extra, missing;
        std::set_difference(listed.begin(), listed.end(), wanted.begin(), wanted.end(), std::back_inserter(extra),
                            byKey);
        std::set_difference(wanted.begin(), wanted.end(), listed.begin(), listed.end(), std::back_inserter(missing),
                            byKey);
        if (extra.empty() && missing.empty())
            faults.add(label + ": the entries are out of order");
        else
            faults.add(label + " is stale: " + std::to_string(extra.size()) + " entries the table does not give, " +
                       std::to_string(missing.size()) + " missing");
    } catch (const MdxError& e) {
        faults.add(e.what());
    }
}

// A tag of another program whose keys are not understood here: its keys cannot be compared with the table,
// but its tree and the records it lists can.
void checkForeignTag(const std::filesystem::path& indexPath, const std::string& indexName, const MdxIndex::TagInfo& tag,
                     std::uint32_t count, Faults& faults, std::vector<std::string>& notes) {
    const std::string label = indexName + ": " + tagLabel(tag) + ", not kept up to date by this program,";
    if (tag.type != 'C' && tag.type != 'N') {
        notes.push_back(label + " is not read here");
        return;
    }
    try {
        MdxIndex index(indexPath, tag.name);
        std::vector<std::uint32_t> seen(std::size_t(count) + 1, 0);
        std::uint32_t outside = 0;
        index.forEachEntry([&](std::string_view, std::uint32_t recno) {
            if (recno < 1 || recno > count)
                ++outside;
            else
                ++seen[recno];
            return true;
        });
        // A tag without a condition or unique keys lists every record once; the others each at most once.
        const bool everyRecord = !tag.filtered && !tag.unique;
        std::uint32_t wrong = 0;
        for (std::uint32_t r = 1; r <= count; ++r)
            wrong += seen[r] > 1 || (everyRecord && seen[r] == 0);
        if (outside > 0 || wrong > 0)
            faults.add(label + " is stale: " + std::to_string(wrong) + " records listed wrongly, " +
                       std::to_string(outside) + " entries past the table's end");
        else
            notes.push_back(label + " lists the records as it should; its keys are not checked");
    } catch (const MdxError& e) {
        faults.add(e.what());
    }
}

// Every tag of the index: the table's own, those of other programs kept up to date here, and the others, which
// are checked as far as they can be.
void checkIndex(const std::filesystem::path& folder, const TableSchema& schema, const DbfFile& file,
                const Records& records, Faults& faults, std::vector<std::string>& notes) {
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
    const TagRecords tagRecords{records.count, [&records](std::uint32_t r) { return records.record(r); }};
    for (const MdxIndex::TagInfo& tag : MdxIndex::tags(*indexPath)) {
        if (equalsNoCase(tag.name, schema.indexTag))
            continue;
        if (const std::optional<TagKeys> keys = TagKeys::of(tag, fields))
            checkKeptTag(*indexPath, indexName, *keys, tagRecords, faults);
        else
            checkForeignTag(*indexPath, indexName, tag, records.count, faults, notes);
    }
}

// The journal of a sort cut short lies beside its table until a writer puts its records back; one that did not
// fit the table was set aside under a name of its own and holds the only copy of what the sort wrote over.
void checkSortJournals(const std::filesystem::path& folder, const TableSchema& schema, Faults& faults) {
    const std::string journal = schema.fileName + ".sort";
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == journal || name.rfind(journal + ".bad", 0) == 0)
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    for (const std::string& name : found)
        faults.add("\"" + name + "\": " +
                   (name == journal ? "a sort was cut short; its records are put back when the table is next written"
                                    : "the journal of a sort cut short did not fit the table and was set aside"));
}

void checkOne(const std::filesystem::path& folder, const TableSchema& schema, TableCheckResult& out) {
    Faults faults(out.faults, "\"" + schema.fileName + "\"");
    checkSortJournals(folder, schema, faults);
    const std::unique_ptr<DbfFile> file = openTable(folder, schema, faults);
    if (!file)
        return;
    if (!fieldsMatchSchema(*file, schema, faults))
        return;
    const std::optional<Records> records = readAll(*file, faults);
    if (!records)
        return;
    checkRecords(*file, *records, faults);
    if (!schema.indexFile.empty())
        checkIndex(folder, schema, *file, *records, faults, out.notes);
}

} // namespace

TableCheckResult checkTablesAndTags(const std::filesystem::path& folder) {
    TableCheckResult result;
    for (const TableSchema* schema : allSchemas())
        checkOne(folder, *schema, result);
    return result;
}

std::vector<std::string> checkTables(const std::filesystem::path& folder) {
    return checkTablesAndTags(folder).faults;
}

} // namespace tables
