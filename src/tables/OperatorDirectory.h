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

// Code, number and domain with nothing between them.
std::string RecipientAddress(const OperatorEntry& entry, std::string_view nombText);

} // namespace tables
