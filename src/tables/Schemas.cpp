/*
 * Defines the layouts of the program's tables and uses them to recognise a table by file name,
 * check its fields and create it. The layouts are built on first use and live until the program
 * ends, so pointers to them can be kept. Lookup and bulk creation both walk the one shared list,
 * whereas the startup check has its own list of files.
 */
#include "tables/Schemas.h"

#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "tables/TableError.h"

#include <utility>

namespace tables {

namespace {

// The field order here must agree with messageRow, which lists its texts in the same order without
// naming the fields.
TableSchema makeMessageSchema(std::string file, std::string memo) {
    return TableSchema{std::move(file),
                       {{"DATE", 'D', 8},
                        {"TIME", 'C', 8},
                        {"NAME", 'C', 50},
                        {"NOMB", 'N', kNumberWidth},
                        {"OPER", 'C', 50},
                        {"MESSAGE", 'M', 10},
                        {"FROM", 'C', 60}},
                       std::move(memo),
                       "",
                       "",
                       false};
}

} // namespace

const TableSchema& operatorSchema() {
    // The name and code columns are wider than what OperatorEntry keeps (50 and 10 against 30 and
    // 7), so longer values are cut when the list is loaded.
    static const TableSchema s{
        "operator.DBF", {{"OPER", 'C', 50}, {"PRED", 'C', 10}, {"POST", 'C', 30}}, "", "", "", true};
    return s;
}

const TableSchema& categorySchema() {
    static const TableSchema s{"categ.dbf", {{"CAT", 'C', 30}}, "", "", "", false};
    return s;
}

const TableSchema& phoneSchema() {
    // The index tag bears the name of the CAT field, from which createTable takes the key width,
    // 30.
    static const TableSchema s{
        "phone.dbf", {{"CAT", 'C', 30, true}, {"NAME", 'C', 50}, {"PHONE", 'N', kNumberWidth}, {"OPER", 'C', 30}},
        "",          "phone.MDX",
        "CAT",       false};
    return s;
}

const TableSchema& outboxSchema() {
    static const TableSchema s = makeMessageSchema("mesoff.DBF", "mesoff.dbt");
    return s;
}

const TableSchema& sentSchema() {
    static const TableSchema s = makeMessageSchema("sent.DBF", "sent.dbt");
    return s;
}

const std::vector<const TableSchema*>& allSchemas() {
    static const std::vector<const TableSchema*> all = {&operatorSchema(), &categorySchema(), &phoneSchema(),
                                                        &outboxSchema(), &sentSchema()};
    return all;
}

// Only the last path component counts, compared without regard to case; a table with an unknown
// name gives null.
const TableSchema* schemaOf(const std::filesystem::path& table) {
    const std::string name = table.filename().string();
    for (const TableSchema* schema : allSchemas())
        if (equalsNoCase(schema->fileName, name))
            return schema;
    return nullptr;
}

// Returns the wanted name at the first position that is missing or differs in name, type or, for
// numbers, has decimals. If all wanted fields match, the first surplus field is named instead, and
// an empty result means the layout fits. Widths are not compared.
std::string misplacedField(const std::vector<FieldDef>& fields, const TableSchema& schema) {
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const FieldSpec& want = schema.fields[i];
        // The position test must come first, since a table with too few fields would otherwise be
        // read past its end.
        if (i >= fields.size() || !equalsNoCase(fields[i].name, want.name) || fields[i].type != want.type ||
            (want.type == 'N' && fields[i].decimals != 0))
            return want.name;
    }
    return fields.size() > schema.fields.size() ? fields[schema.fields.size()].shownName() : std::string();
}

void requireSchemaFields(const DbfFile& file) {
    // Tables outside the known set pass unchecked.
    const TableSchema* schema = schemaOf(file.path());
    if (!schema)
        return;
    const std::string field = misplacedField(file.fields(), *schema);
    if (field.empty())
        return;
    throw TableError("The table " + file.quotedName() + " is damaged: its field " + field +
                         " is not the one the program needs there",
                     "TableFieldWrong", {file.quotedName(), field});
}

// Returns the display spelling of each file not found, in the order of the list; a file present in
// any letter case counts as found.
std::vector<std::string> StartupFileCheck(const std::filesystem::path& folder) {
    static const std::pair<const char*, const char*> files[] = {
        {"operator.dbf", "Operator.DBF"}, {"categ.dbf", "Categ.DBF"}, {"phone.dbf", "Phone.DBF"},
        {"mesoff.dbf", "MesOff.DBF"},     {"sent.dbf", "Sent.DBF"},   {"mesoff.dbt", "MesOff.DBT"},
        {"sent.dbt", "Sent.DBT"},
    };
    std::vector<std::string> missing;
    for (const auto& [file, shown] : files)
        if (!findFileNoCase(folder, file))
            missing.emplace_back(shown);
    return missing;
}

void createTable(const std::filesystem::path& folder, const TableSchema& schema) {
    const auto refuse = [](const std::string& name) {
        return TableError("Cannot create \"" + name + "\": the file exists");
    };
    // All names are tested before anything is written, so a refusal leaves no half-made table. The
    // search ignores case because a case-sensitive file system would accept a second spelling of
    // the same name.
    if (findFileNoCase(folder, schema.fileName))
        throw refuse(schema.fileName);
    if (!schema.memoFile.empty() && findFileNoCase(folder, schema.memoFile))
        throw refuse(schema.memoFile);
    if (!schema.indexFile.empty() && findFileNoCase(folder, schema.indexFile))
        throw refuse(schema.indexFile);
    const std::uint8_t driver = schema.oemText ? languagedriver::kDosCyrillic : languagedriver::kWindowsCyrillic;
    DbfFile::create(folder / schema.fileName, schema.fields, driver, !schema.indexFile.empty());
    if (!schema.indexFile.empty()) {
        // The index needs the width of its key field, found by matching the tag against the field
        // names exactly.
        int width = 0;
        for (const auto& f : schema.fields)
            if (f.name == schema.indexTag)
                width = f.width;
        // An index failure is rethrown as TableError, the type the refusals above use.
        try {
            MdxIndex::create(folder / schema.indexFile, schema.indexTag, schema.indexTag, width, {});
        } catch (const MdxError& e) {
            throw TableError(e.what());
        }
    }
}

// The first table that cannot be created ends the loop; those created before it stay.
void createAllTables(const std::filesystem::path& folder) {
    for (const TableSchema* schema : allSchemas())
        createTable(folder, *schema);
}

} // namespace tables
