#include "tables/MdxCheck.h"

#include <optional>
#include <string_view>

namespace tables::mdx {

std::vector<std::string> checkTree(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                                   const MdxIndex::EntryVisitor* visit, bool* complete, std::uint64_t wholeReadLimit) {
    std::vector<std::string> faults;
    bool visiting = visit != nullptr;
    if (complete)
        *complete = false;
    auto fault = [&](std::string text) { faults.push_back(std::move(text)); };
    auto blockName = [](std::uint32_t page) { return "block " + std::to_string(page); };
    std::optional<BlockReader> reader;
    try {
        reader.emplace(file, header, tag, wholeReadLimit);
    } catch (const MdxError& e) {
        fault(e.what());
        return faults;
    }
    // Pages in range lie below totalPages, which the header check keeps at or below kMaxPages.
    std::vector<bool> seen(std::size_t(header.totalPages) + 1, false);
    int leafDepth = -1;
    bool havePrev = false;
    std::string prevKey; // the last entry of the previous leaf
    std::uint32_t prevRecno = 0;

    // Returns the highest key below page, if it could be read. The key lies in the block of the last leaf
    // read, which stays valid until the caller reads another block at that depth.
    auto walk = [&](auto& self, std::uint32_t page, int depth) -> std::optional<std::string_view> {
        if (depth > kMaxDepth) {
            fault("the tree is deeper than " + std::to_string(kMaxDepth) + " levels (cyclic pointers)");
            return std::nullopt;
        }
        if (!pageInRange(header, tag, page)) {
            fault(blockName(page) + " is out of range");
            return std::nullopt;
        }
        if (seen[page]) {
            fault(blockName(page) + " is reached twice");
            return std::nullopt;
        }
        seen[page] = true;
        NodeView node;
        try {
            node = reader->node(page, depth);
        } catch (const MdxError& e) {
            fault(e.what());
            return std::nullopt;
        }
        if (node.leaf) {
            if (leafDepth < 0)
                leafDepth = depth;
            else if (depth != leafDepth)
                fault(blockName(page) + " is a leaf at another depth than the others");
            if (node.count == 0 && page != tag.root)
                fault(blockName(page) + " is an empty leaf");
            bool ordered = true;
            for (std::uint32_t i = 0; i < node.count; ++i) {
                const std::string_view key = node.key(i);
                const std::uint32_t recno = node.ptr(i);
                if (recno == 0)
                    fault(blockName(page) + " holds record number 0");
                if (visiting && !(*visit)(key, recno))
                    visiting = false;
                if (i > 0 || havePrev) {
                    const std::string_view before = i > 0 ? node.key(i - 1) : std::string_view(prevKey);
                    const std::uint32_t beforeRecno = i > 0 ? node.ptr(i - 1) : prevRecno;
                    const int c = before.compare(key);
                    if (c > 0 || (c == 0 && beforeRecno >= recno))
                        ordered = false;
                }
            }
            if (!ordered)
                fault("keys out of order in " + blockName(page));
            if (node.count == 0)
                return std::nullopt;
            havePrev = true;
            prevKey.assign(node.key(node.count - 1));
            prevRecno = node.ptr(node.count - 1);
            return node.key(node.count - 1);
        }
        std::optional<std::string_view> max;
        for (std::uint32_t i = 0; i < node.children(); ++i) {
            max = self(self, node.ptr(i), depth + 1);
            if (i < node.count && max && *max != node.key(i))
                fault("key " + std::to_string(i) + " of " + blockName(page) + " is not the last key of " +
                      blockName(node.ptr(i)));
        }
        return max;
    };
    walk(walk, tag.root, 0);
    if (complete)
        *complete = visiting;

    std::vector<bool> freeSeen(seen.size(), false);
    for (std::uint32_t page = header.freePage; page != 0;) {
        if (!pageInRange(header, tag, page)) {
            fault("free " + blockName(page) + " is out of range");
            break;
        }
        if (seen[page]) {
            fault("free " + blockName(page) + " is in use");
            break;
        }
        if (freeSeen[page]) {
            fault("the free list is cyclic at " + blockName(page));
            break;
        }
        freeSeen[page] = true;
        try {
            page = getLe32(reader->block(page, 0) + 4);
        } catch (const MdxError& e) {
            fault(e.what());
            break;
        }
    }
    return faults;
}

} // namespace tables::mdx
