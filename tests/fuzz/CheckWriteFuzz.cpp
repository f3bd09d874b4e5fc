// The check against what a write then does, on the outbox's table and memo file: the first message is taken out and
// one queued. Where the check found the pair sound, the write must work, every other record must read as it did,
// and the check must find the pair sound again. Whatever the check said, a write that works must leave every
// record it did not touch as it read before, the queued message must read back as written (its texts cut to the
// widths of a table whose fields are not the program's), and the memo file may grow by no more than the text
// written.
// Input: the table and the memo file, cut as fuzz::split cuts (the corpus of the dbf target fits).
#include "FuzzInput.h"

#include "tables/MessageRecord.h"
#include "tables/TableCheck.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Row {
    int recno;
    tables::MessageRecord message;
    bool operator==(const Row&) const = default;
};

// The check's faults of the outbox pair (the other four tables are missing here).
std::vector<std::string> outboxFaults(const fs::path& dir) {
    std::vector<std::string> faults;
    for (std::string& f : tables::checkTables(dir))
        if (f.find("mesoff") != std::string::npos)
            faults.push_back(std::move(f));
    return faults;
}

// The queued message as the table keeps it: a character field holds as much of a text as its width does, so a
// table whose widths are not the program's (which the check reports) keeps some texts cut. header: the table's
// bytes, whose field descriptors have opened.
tables::MessageRecord asKept(std::string_view header, tables::MessageRecord m) {
    const auto cut = [&](std::string& text, std::size_t pos) {
        const auto width = static_cast<std::size_t>(static_cast<unsigned char>(header[32 + 32 * pos + 16]));
        if (text.size() > width)
            text.resize(width);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
    };
    cut(m.time, 1);
    cut(m.name, 2);
    cut(m.oper, 4);
    cut(m.from, 6);
    return m;
}

std::vector<Row> rowsOf(tables::Dataset& table) {
    std::vector<Row> rows;
    for (table.first(); !table.eof(); table.next())
        rows.push_back({table.recordNumber(), tables::readMessage(table)});
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(data, size, 2);
    fuzz::clear();
    const auto& dir = fuzz::scratchFolder();
    fuzz::writeFile(dir / "mesoff.DBF", parts[0]);
    fuzz::writeFile(dir / "mesoff.dbt", parts[1]);
    const bool sound = outboxFaults(dir).empty();
    const std::string table = (dir / "mesoff.DBF").string();
    const std::uint64_t memoBefore = fs::file_size(dir / "mesoff.dbt");
    const tables::MessageRecord queued{tables::Date{2026, 12, 25}, "10:00:00",    "N", "5551234", "UMC   050",
                                       std::string(600, 'q'),      "me@mail.test"};
    std::vector<Row> before;
    int taken = 0;
    tables::MessageRecord kept;
    try {
        tables::Dataset out(table);
        out.open();
        before = rowsOf(out);
        out.first();
        if (!out.eof()) {
            taken = out.recordNumber();
            out.deleteRecord();
        }
        out.insert();
        tables::writeMessage(out, queued);
        out.post();
        kept = asKept(parts[0], queued);
    } catch (const tables::TableError& e) {
        if (sound)
            fuzz::fail((std::string("a write to a table the check found sound failed: ") + e.what()).c_str());
        return 0;
    }
    // A dBase IV memo file may have blocks of any multiple of 512 bytes; a new text starts on one.
    std::uint64_t block = 512;
    if (!parts[0].empty() && (static_cast<unsigned char>(parts[0][0]) & 0x08) && parts[1].size() >= 22)
        block = std::max<std::uint64_t>(512, static_cast<unsigned char>(parts[1][20]) |
                                                 (static_cast<unsigned char>(parts[1][21]) << 8));
    if (fs::file_size(dir / "mesoff.dbt") > memoBefore + queued.message.size() + 2 * block + 512)
        fuzz::fail("a write grew the memo file past its text");
    tables::Dataset again(table);
    try {
        again.open();
    } catch (const tables::TableError& e) {
        fuzz::fail((std::string("a table does not open after a write that worked: ") + e.what()).c_str());
    }
    std::vector<Row> expected;
    for (const Row& r : before)
        if (r.recno != taken)
            expected.push_back(r);
    std::vector<Row> after = rowsOf(again);
    if (after.empty() || !(after.back().message == kept))
        fuzz::fail("the queued message does not read back as written");
    after.pop_back();
    if (after != expected)
        fuzz::fail("a write changed a record it did not touch");
    if (sound) {
        const auto faults = outboxFaults(dir);
        if (!faults.empty())
            fuzz::fail(("the check found a sound table damaged after a write: " + faults.front()).c_str());
    }
    return 0;
}
