// The phone book with its index: the start-up check, then the table opened (which repairs the index), walked in
// index order, and one contact inserted. Whatever the index held, it must then be sound and list every record.
// Input: phone.dbf and phone.MDX, cut as fuzz::split cuts.
#include "FuzzInput.h"

#include "tables/Dataset.h"
#include "tables/Mdx.h"
#include "tables/TableCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(data, size, 2);
    fuzz::clear();
    const auto& dir = fuzz::scratchFolder();
    fuzz::writeFile(dir / "phone.dbf", parts[0]);
    fuzz::writeFile(dir / "phone.MDX", parts[1]);
    (void)tables::checkTables(dir);
    int records = 0;
    try {
        tables::Dataset phone((dir / "phone.dbf").string(), tables::DatasetOptions{false, "phone.MDX", "CAT"});
        phone.open();
        for (phone.first(); !phone.eof(); phone.next())
            for (int f = 0; f < phone.fieldCount(); ++f)
                (void)phone.fieldText(f);
        phone.insert();
        phone.setFieldText("CAT", "Friends");
        phone.post();
        records = phone.recordCount();
    } catch (const tables::TableError&) {
        return 0;
    }
    const tables::MdxIndex index(dir / "phone.MDX", "CAT");
    const auto faults = index.verify();
    if (!faults.empty() || index.entries().size() != std::size_t(records)) {
        std::fprintf(stderr, "the index is not sound after a repair and an insert: %s\n",
                     faults.empty() ? "entries missing" : faults.front().c_str());
        std::abort();
    }
    return 0;
}
