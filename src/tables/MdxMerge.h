#pragma once

// A batch of entries merged into a tag's tree in memory: only the blocks on the new entries' paths are read,
// merged with the entries that fall below them and split where they overflow. Every other block stays where
// it is, so the cost follows the batch and not the size of the tree.

#include <cstdint>
#include <vector>

#include "tables/MdxFormat.h"

namespace tables::mdx {

// Fresh blocks are numbered from here until they are given pages: fresh[i] is kFreshRef + i. No page of a
// file reaches that far (kMaxPages).
constexpr std::uint32_t kFreshRef = 0x80000000u;

struct MergedTree {
    bool changed = false;                // false when every entry was in the tree already
    std::vector<Node> fresh;             // the new blocks, children before parents; page is unset
    std::uint32_t root = 0;              // a fresh reference, or the old root when it is kept
    std::vector<std::uint32_t> replaced; // blocks of the old tree the fresh ones stand in for
    std::vector<std::uint32_t> read;     // every block looked at, the replaced ones included
};

// Merges entries (padded to the key length, in the tag's order, without repeats) into the tag's tree. Nothing
// is written. Throws MdxError when a block on the way is damaged, is met twice or lies deeper than kMaxDepth.
// An entry the tree holds already is left as it is.
MergedTree mergeEntries(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                        const std::vector<MdxIndex::Entry>& entries);

} // namespace tables::mdx
