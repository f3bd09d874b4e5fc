#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace testutil {

struct RawContact {
    std::string group, name;
    int phone = 0;
    std::string oper;
};

// The quick way to a large phone book: count contacts written straight into the empty phone.dbf of
// folder, each record's bytes as the table holds them, then the count in the header and the end
// byte. phone.MDX is removed, so that the table layer builds the index when it next opens the table.
inline void writeRawContacts(const std::filesystem::path& folder, int count,
                             const std::function<RawContact(int)>& contact) {
    const std::filesystem::path file = folder / "phone.dbf";
    std::filesystem::remove(folder / "phone.MDX");
    std::string header;
    {
        std::ifstream in(file, std::ios::binary);
        header.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (header.size() < 33 || header.back() != '\x1A')
        throw std::runtime_error("phone.dbf is not an empty table");
    header.pop_back();
    const auto records = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<char>((records >> (8 * i)) & 0xFF);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << header;
    std::string chunk;
    char record[160];
    for (int i = 0; i < count; ++i) {
        const RawContact c = contact(i);
        // CAT 30, NAME 50, PHONE 11, OPER 30, after the deletion flag.
        std::snprintf(record, sizeof record, " %-30.30s%-50.50s%11d%-30.30s", c.group.c_str(), c.name.c_str(), c.phone,
                      c.oper.c_str());
        chunk.append(record, 122);
        if (chunk.size() > (1u << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk << '\x1A';
}

} // namespace testutil
