#pragma once

#include "tables/DbfFile.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tables {

// One of the program's five tables: its file, its fields in file order and how it is opened.
struct TableSchema {
    std::string fileName; // as the program names it, e.g. "mesoff.DBF"
    std::vector<FieldSpec> fields;
    std::string memoFile;  // "" when the table has no memo field
    std::string indexFile; // "" when the table has no index
    std::string indexTag;
    bool oemText = false; // character fields in code page 866
};

// Widths of the two numeric fields: any signed 32-bit number fits in 11 characters.
constexpr int kNumberWidth = 11;

const TableSchema& operatorSchema(); // operator.DBF
const TableSchema& categorySchema(); // categ.dbf
const TableSchema& phoneSchema();    // phone.dbf with phone.MDX, tag CAT
const TableSchema& outboxSchema();   // mesoff.DBF with mesoff.dbt
const TableSchema& sentSchema();     // sent.DBF with sent.dbt
const std::vector<const TableSchema*>& allSchemas();

// The schema of the table file's name (letter case aside); null for a file that is none of the five.
const TableSchema* schemaOf(const std::filesystem::path& table);

// The first field of schema that fields do not hold at its place with its name and type (numbers without
// decimals), or the first field past the schema's; empty when every field is where it belongs. Widths are
// left to the file.
std::string misplacedField(const std::vector<FieldDef>& fields, const TableSchema& schema);

// Refuses a table whose fields are not its schema's, with one error naming the table and the field
// (catalogue text "TableFieldWrong"). Tables of other names pass.
void requireSchemaFields(const DbfFile& file);

// Positions of the fields of an outbox or sent-archive record.
namespace messagefield {
enum : int { DATE = 0, TIME = 1, NAME = 2, NOMB = 3, OPER = 4, MESSAGE = 5, FROM = 6 };
}

// The names shown for the start-up files that are missing from folder, in the order they are
// tested (operator.dbf, categ.dbf, phone.dbf, mesoff.dbf, sent.dbf, mesoff.dbt, sent.dbt), e.g.
// "MesOff.DBT". Letter case of the files does not matter; phone.MDX is not tested.
std::vector<std::string> StartupFileCheck(const std::filesystem::path& folder = ".");

// Creates the empty table (and its memo file and index) in folder; refuses to overwrite.
void createTable(const std::filesystem::path& folder, const TableSchema& schema);
// The five empty tables of a new data folder, each as createTable makes it.
void createAllTables(const std::filesystem::path& folder);

} // namespace tables
