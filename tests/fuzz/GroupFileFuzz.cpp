// The group exchange file reader: any bytes are read without a crash; no line holds what ends a
// line or the input; a contact split from a line and written again reads back the same; and a
// number the PHONE field takes is one it takes again unchanged.
#include "FuzzInput.h"
#include "phonebook/GroupFile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 0;
    phonebook::forEachLine(bytes, [&](std::string_view line) {
        ++lines;
        if (line.find_first_of(std::string_view("\r\n\x1a", 3)) != std::string_view::npos)
            fuzz::fail("a line holds a line end or Ctrl-Z");
        if (line.data() < bytes.data() || line.data() + line.size() > bytes.data() + bytes.size())
            fuzz::fail("a line outside the input");

        const phonebook::ContactLine contact = phonebook::splitContactLine(line);
        if (contact.name.find(',') != std::string::npos || contact.number.find(',') != std::string::npos)
            fuzz::fail("a comma in the name or the number");
        const std::string written = phonebook::formatContactLine(contact.name, contact.number, contact.oper);
        std::size_t again = 0;
        phonebook::forEachLine(written, [&](std::string_view back) {
            ++again;
            const phonebook::ContactLine reread = phonebook::splitContactLine(back);
            if (reread.name != contact.name || reread.oper != contact.oper || reread.number != contact.number)
                fuzz::fail("a contact written again reads back otherwise");
            return true;
        });
        if (again != 1)
            fuzz::fail("one contact written gives other than one line");

        if (const auto stored = phonebook::phoneFieldText(contact.number)) {
            if (phonebook::phoneFieldText(*stored) != stored)
                fuzz::fail("a stored number is not taken again unchanged");
        }
        return true;
    });
    if (lines > size + 1)
        fuzz::fail("more lines than bytes");
    return 0;
}
