#include "phonebook/SortByField.h"

#include "tables/Dataset.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace phonebook {

void sortByField(tables::Dataset& table, std::string_view field) {
    const int keyPos = table.fieldIndex(field);
    const int rows = table.visibleCount();
    if (keyPos < 0 || rows < 2) {
        table.first();
        return;
    }
    const int fields = table.fieldCount();
    std::vector<std::vector<std::string>> contents(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        auto& values = contents[static_cast<std::size_t>(row)];
        values.reserve(static_cast<std::size_t>(fields));
        for (int pos = 0; pos < fields; ++pos)
            values.push_back(table.fieldTextAt(row, pos));
    }
    // std::string compares its bytes as unsigned char, a prefix first.
    std::vector<std::size_t> order(contents.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = static_cast<std::size_t>(keyPos);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return contents[a][key] < contents[b][key]; });
    for (std::size_t row = 0; row < order.size(); ++row) {
        const auto& wanted = contents[order[row]];
        if (order[row] == row || wanted == contents[row])
            continue;
        table.moveToRow(static_cast<int>(row));
        table.edit();
        for (int pos = 0; pos < fields; ++pos)
            table.setFieldText(pos, wanted[static_cast<std::size_t>(pos)]);
        table.post();
    }
    table.first();
}

} // namespace phonebook
