#pragma once

// The phone book's sort as it was first written: a bubble sort over the current view that reads
// two keys and writes both records of every exchange. Kept as the reference the fast sort is
// measured and checked against; the program never uses it.

#include "tables/Dataset.h"

#include <string>
#include <string_view>
#include <vector>

namespace reference {

inline void literalBubbleSort(tables::Dataset& table, std::string_view field) {
    const int n = table.visibleCount();
    const int fields = table.fieldCount();
    auto contentsOf = [&] {
        std::vector<std::string> values;
        for (int pos = 0; pos < fields; ++pos)
            values.push_back(table.fieldText(pos));
        return values;
    };
    auto store = [&](const std::vector<std::string>& values) {
        table.edit();
        for (int pos = 0; pos < fields; ++pos)
            table.setFieldText(pos, values[static_cast<std::size_t>(pos)]);
        table.post();
    };
    for (int p = 0; p + 1 < n; ++p) {
        for (int i = n - 1; i > p; --i) {
            table.moveToRow(i);
            const std::string key = table.fieldText(field);
            const std::vector<std::string> lower = contentsOf();
            table.moveToRow(i - 1);
            const std::string upperKey = table.fieldText(field);
            if (!(key < upperKey))
                continue;
            const std::vector<std::string> upper = contentsOf();
            store(lower);
            table.moveToRow(i);
            store(upper);
        }
    }
    table.first();
}

} // namespace reference
