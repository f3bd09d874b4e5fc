#include "tables/TableCheck.h"

#include "tables/DbfFile.h"
#include "tables/FieldCodec.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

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

void checkOne(const std::filesystem::path& folder, const TableSchema& schema, std::vector<std::string>& faults) {
    const auto path = findFileNoCase(folder, schema.fileName);
    const std::string name = "\"" + schema.fileName + "\"";
    if (!path) {
        faults.push_back(name + ": missing");
        return;
    }
    if (!schema.memoFile.empty() && !findFileNoCase(folder, schema.memoFile))
        faults.push_back("\"" + schema.memoFile + "\": missing");
    std::unique_ptr<DbfFile> file;
    try {
        file = std::make_unique<DbfFile>(*path);
    } catch (const TableError& e) {
        faults.push_back(e.what());
        return;
    }
    const auto& fields = file->fields();
    bool schemaOk = fields.size() == schema.fields.size();
    for (std::size_t i = 0; schemaOk && i < fields.size(); ++i)
        schemaOk = equalsNoCase(fields[i].name, schema.fields[i].name) && fields[i].type == schema.fields[i].type &&
                   fields[i].width == schema.fields[i].width && fields[i].decimals == 0;
    if (!schemaOk) {
        faults.push_back(name + ": the fields differ from the table's schema");
        return;
    }
    std::uint32_t count = 0;
    std::vector<char> data;
    try {
        count = file->readCount();
        data.resize(std::size_t(count) * file->recordLength());
        if (count > 0)
            file->readRecords(1, count, data.data());
    } catch (const TableError& e) {
        faults.push_back(e.what());
        return;
    }
    const std::size_t reclen = static_cast<std::size_t>(file->recordLength());
    int reported = 0;
    const auto fault = [&](std::uint32_t recno, const std::string& what) {
        if (++reported <= 20)
            faults.push_back(name + ", record " + std::to_string(recno) + ": " + what);
    };
    for (std::uint32_t r = 1; r <= count; ++r) {
        const char* rec = data.data() + std::size_t(r - 1) * reclen;
        if (rec[0] != ' ' && rec[0] != '*')
            fault(r, "bad deletion flag");
        for (const auto& f : fields) {
            const std::string_view value(rec + f.offset, static_cast<std::size_t>(f.width));
            if (f.type == 'N' && !validInteger(value))
                fault(r, "field " + f.name + " holds no integer");
            else if (f.type == 'D' && !validDate(value))
                fault(r, "field " + f.name + " holds no date");
            else if (f.type == 'M') {
                const std::string_view digits = trimBlanks(value);
                std::uint32_t block = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
                if (!digits.empty() && (ec != std::errc() || ptr != digits.data() + digits.size())) {
                    fault(r, "field " + f.name + " holds no block number");
                    continue;
                }
                try {
                    if (file->memo())
                        file->memo()->read(block);
                } catch (const TableError& e) {
                    fault(r, e.what());
                }
            }
        }
    }
    if (file->memo()) {
        const std::string memoFault = file->memo()->checkHeader();
        if (!memoFault.empty())
            faults.push_back(memoFault);
    }
    if (schema.indexFile.empty())
        return;
    const std::string indexName = "\"" + schema.indexFile + "\"";
    if (!file->productionIndexFlag())
        faults.push_back(name + ": the header does not mark its production index");
    const auto indexPath = findFileNoCase(folder, schema.indexFile);
    if (!indexPath) {
        faults.push_back(indexName + ": missing");
        return;
    }
    int keyField = -1;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsNoCase(fields[i].name, schema.indexTag))
            keyField = static_cast<int>(i);
    try {
        MdxIndex index(*indexPath, schema.indexTag);
        for (const auto& problem : index.verify())
            faults.push_back(indexName + ": " + problem);
        const auto entries = index.entries();
        const auto& f = fields[static_cast<std::size_t>(keyField)];
        std::vector<int> seen(count + 1, 0);
        bool orderOk = true;
        bool keysOk = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (e.recno < 1 || e.recno > count) {
                faults.push_back(indexName + ": an entry points to record " + std::to_string(e.recno) +
                                 ", past the table's end");
                continue;
            }
            ++seen[e.recno];
            const std::string_view key(data.data() + std::size_t(e.recno - 1) * reclen + f.offset,
                                       static_cast<std::size_t>(f.width));
            keysOk = keysOk && e.key == key;
            if (i > 0) {
                const auto& p = entries[i - 1];
                orderOk = orderOk && (p.key < e.key || (p.key == e.key && p.recno < e.recno));
            }
        }
        if (!keysOk)
            faults.push_back(indexName + ": some keys differ from their records");
        if (!orderOk)
            faults.push_back(indexName + ": the entries are out of order");
        for (std::uint32_t r = 1; r <= count; ++r)
            if (seen[r] != 1) {
                faults.push_back(indexName + ": record " + std::to_string(r) + " is indexed " +
                                 std::to_string(seen[r]) + " times");
                if (++reported > 20)
                    break;
            }
    } catch (const MdxError& e) {
        faults.push_back(e.what());
    }
}

} // namespace

std::vector<std::string> checkTables(const std::filesystem::path& folder) {
    std::vector<std::string> faults;
    for (const TableSchema* schema : allSchemas())
        checkOne(folder, *schema, faults);
    return faults;
}

} // namespace tables
