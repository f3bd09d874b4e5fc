#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tables {

class Dataset;

// An operator in memory: name, code (the start of the recipient address) and mail domain with its
// leading "@" (the end of it), each cut to its capacity.
struct OperatorEntry {
    static constexpr std::size_t kOperCapacity = 30;
    static constexpr std::size_t kPredCapacity = 7;
    static constexpr std::size_t kPostCapacity = 30;

    std::string oper;
    std::string pred;
    std::string post;

    // Cuts each text to its capacity.
    static OperatorEntry make(std::string_view oper, std::string_view pred, std::string_view post);
    bool operator==(const OperatorEntry&) const = default;
};

using OperatorList = std::vector<OperatorEntry>;

// The name by which an operator is known everywhere: name, three blanks and code, with blanks and
// control characters removed from both ends ("UMC   050", "UMC", "050").
std::string OperatorKey(const OperatorEntry& entry);

// The live records of the open table in file order, each field cut to its capacity.
OperatorList LoadOperatorList(Dataset& table);

// The first entry whose key equals key exactly, or nullptr.
const OperatorEntry* FindOperator(const OperatorList& list, std::string_view key);

// Code, number and domain with nothing between them. The number is spelled as the numeric NOMB
// field keeps it, so the address of a typed number is the address its stored message goes to.
std::string RecipientAddress(const OperatorEntry& entry, std::string_view nombText);

// What the composer tells about a typed number before it is queued.
struct RecipientPreview {
    bool storable = false;        // the number field takes it; otherwise nothing below holds
    std::string address;          // where the message goes
    bool leadingZeroLost = false; // the typed number starts with 0, which the number field drops
    bool startsWithCode = false;  // the typed number starts with the operator's code, which is added again
};
RecipientPreview PreviewRecipient(const OperatorEntry& entry, std::string_view typedNumber);

} // namespace tables
