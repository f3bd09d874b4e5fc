/*
 * Loads the operators of a table into a list, finds one by its composed key and builds recipient
 * addresses from an entry and a number. The preview goes through the same address function as any
 * other caller, so both spell a number alike.
 */
#include "tables/OperatorDirectory.h"

#include "tables/Dataset.h"
#include "tables/FieldCodec.h"

namespace tables {

namespace {

std::string cut(std::string_view text, std::size_t capacity) {
    return std::string(text.substr(0, capacity));
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// blanks.
bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

OperatorEntry OperatorEntry::make(std::string_view oper, std::string_view pred, std::string_view post) {
    return OperatorEntry{cut(oper, kOperCapacity), cut(pred, kPredCapacity), cut(post, kPostCapacity)};
}

// The parts are cut again because an entry's fields are public and can be filled without make.
std::string OperatorKey(const OperatorEntry& entry) {
    const std::string key =
        cut(entry.oper, OperatorEntry::kOperCapacity) + "   " + cut(entry.pred, OperatorEntry::kPredCapacity);
    std::size_t begin = 0;
    std::size_t end = key.size();
    while (begin < end && isBlankOrControl(key[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(key[end - 1]))
        --end;
    return key.substr(begin, end - begin);
}

OperatorList LoadOperatorList(Dataset& table) {
    OperatorList list;
    table.first();
    while (!table.eof()) {
        list.push_back(OperatorEntry::make(table.fieldText("OPER"), table.fieldText("PRED"), table.fieldText("POST")));
        table.next();
    }
    return list;
}

// Keys are rebuilt for each comparison, and the result points into list, so it is valid only while
// the list is unchanged.
const OperatorEntry* FindOperator(const OperatorList& list, std::string_view key) {
    for (const auto& entry : list)
        if (OperatorKey(entry) == key)
            return &entry;
    return nullptr;
}

std::string RecipientAddress(const OperatorEntry& entry, std::string_view nombText) {
    // A text that integerText gives no value for goes into the address as it stands.
    const std::optional<std::string> stored = fieldcodec::integerText(nombText);
    return cut(entry.pred, OperatorEntry::kPredCapacity) + (stored ? *stored : std::string(nombText)) +
           cut(entry.post, OperatorEntry::kPostCapacity);
}

RecipientPreview PreviewRecipient(const OperatorEntry& entry, std::string_view typedNumber) {
    RecipientPreview preview;
    const std::string_view typed = fieldcodec::trimBlanks(typedNumber);
    const std::optional<std::string> stored = fieldcodec::integerText(typed);
    if (!stored || stored->empty())
        return preview;
    preview.storable = true;
    preview.address = RecipientAddress(entry, typed);
    preview.leadingZeroLost = typed.front() == '0';
    const std::string pred = cut(entry.pred, OperatorEntry::kPredCapacity);
    const std::string_view code = fieldcodec::trimBlanks(pred);
    // With code "050", typed "0501234567" sets the flag, while "050" alone does not, since
    // something must follow the code.
    preview.startsWithCode = !code.empty() && typed.size() > code.size() && typed.substr(0, code.size()) == code;
    return preview;
}

} // namespace tables
