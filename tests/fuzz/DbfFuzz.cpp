// A table with its memo file, as the outbox's pair: the start-up check of the folder, then the table opened and
// every field of every record read, memos included. Whatever the file holds, the check's faults and the errors
// quote none of its control characters. Input: the table and the memo file, cut as fuzz::split cuts.
#include "FuzzInput.h"

#include "tables/Dataset.h"
#include "tables/TableCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(data, size, 2);
    fuzz::clear();
    const auto& dir = fuzz::scratchFolder();
    fuzz::writeFile(dir / "mesoff.DBF", parts[0]);
    fuzz::writeFile(dir / "mesoff.dbt", parts[1]);
    for (const std::string& fault : tables::checkTables(dir))
        fuzz::requireShowable(fault, "a fault the check found");
    try {
        tables::Dataset table((dir / "mesoff.DBF").string());
        table.open();
        for (table.first(); !table.eof(); table.next())
            for (int f = 0; f < table.fieldCount(); ++f)
                (void)table.fieldText(f);
        for (table.last(); !table.bof(); table.prior())
            (void)table.fieldText(0);
    } catch (const tables::TableError& e) {
        fuzz::requireShowable(e.what(), "a table error");
    }
    return 0;
}
