/*
 * Runs shell commands for the table tests, reads tables through an outside Python reader, and
 * gives each test a fresh folder of tables. dbfread and check both go through run, so a failing
 * tool shows up as text or an exit code, not as an exception. The fixture makes and enters its
 * folder before the test body starts, which is why tests can open tables by bare name.
 */
#pragma once

#include "tables/Schemas.h"
#include "text/Codepage.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tabletest {

struct CommandResult {
    int exitCode = -1;
    std::string output;
};

// Output and error text come back in one string, read to the end before pclose collects the
// status. The code stays -1 if the command couldn't be started or didn't exit normally.
inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        result.output.append(buf, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quote(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// The table as python3-dbfread reads it: fields line, then one line per live record (UTF-8).
inline std::vector<std::string> dbfread(const std::filesystem::path& table, const std::string& encoding = "cp1251") {
    const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/dbfread_dump.py " + quote(table) +
                       " " + encoding);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line, and a last line without one is kept: "a\nb" and "a\nb\n"
    // both give two.
    while (start < r.output.size()) {
        const std::size_t end = r.output.find('\n', start);
        lines.push_back(r.output.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Goes in front so that tests printing or testing rows[0] see the reason for the failure.
    if (r.exitCode != 0)
        lines.insert(lines.begin(), "dbfread failed: " + r.output);
    return lines;
}

using tables::createAllTables;

inline std::string utf8(const std::string& cp1251) {
    return codepage::cp1251ToUtf8(cp1251);
}
inline std::string ansi(const std::string& utf8Text) {
    return codepage::utf8ToCp1251(utf8Text);
}

inline CommandResult check(const std::filesystem::path& folder) {
    return run(std::string(QP_INIT_TOOL) + " --check " + quote(folder));
}

} // namespace tabletest

#include "tables/Dataset.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

namespace tabletest {

// A working folder holding the five empty tables.
class TableFolder : public ::testing::Test {
protected:
    TableFolder() : folder_(dir_.path()) { createAllTables(dir_.path()); }

    static tables::DatasetOptions phoneOptions() {
        tables::DatasetOptions o;
        o.indexFile = "phone.MDX";
        o.indexTag = "CAT";
        return o;
    }
    static tables::DatasetOptions operatorOptions() {
        tables::DatasetOptions o;
        o.oemText = true;
        return o;
    }

    // Fields not named in values are not set. If a call throws, the insert is not cancelled here;
    // that is left to the caller.
    static void addRecord(tables::Dataset& table, const std::vector<std::pair<std::string, std::string>>& values) {
        table.insert();
        for (const auto& [field, text] : values)
            table.setFieldText(field, text);
        table.post();
    }
    static void addContact(tables::Dataset& phone, const std::string& cat, const std::string& name,
                           const std::string& number = "5551234", const std::string& oper = "UMC   050") {
        addRecord(phone, {{"CAT", cat}, {"NAME", name}, {"PHONE", number}, {"OPER", oper}});
    }
    // Values of one field over the current view, walked with First/Next.
    static std::vector<std::string> column(tables::Dataset& table, const std::string& field) {
        // Moves the table's cursor and leaves it at the end.
        std::vector<std::string> values;
        for (table.first(); !table.eof(); table.next())
            values.push_back(table.fieldText(field));
        return values;
    }

    // Must stay declared before folder_, which is built from its path and, being destroyed first,
    // is gone before the directory object is.
    testutil::TempDir dir_;
    testutil::WorkingFolder folder_;
};

} // namespace tabletest
