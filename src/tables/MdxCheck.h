#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tables/MdxFormat.h"

namespace tables::mdx {

// Structural faults of a tag's tree and of the free list: every block reached once and in range, leaves at one
// depth, entries in order, each separator the last key below it, free blocks not in use. Never throws for damage.
// When visit is given, it gets the leaves' entries in index order as the walk meets them, until it returns false;
// complete then tells whether it took them all. Files up to wholeReadLimit bytes are read in one go.
std::vector<std::string> checkTree(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                                   const MdxIndex::EntryVisitor* visit = nullptr, bool* complete = nullptr,
                                   std::uint64_t wholeReadLimit = kWholeReadLimit);

// The pages of every block the other tags of the file use: their headers and every block their trees reach.
// Nothing when a tag's tree cannot be walked: its blocks may then lie anywhere.
std::optional<std::vector<std::uint32_t>> pagesOfOtherTags(const MdxFile& file, const std::string& tagName);

} // namespace tables::mdx
