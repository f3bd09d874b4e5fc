#include "tables/MdxCheck.h"

#include <optional>
#include <set>

namespace tables::mdx {

std::vector<std::string> checkTree(const MdxFile& file, const FileHeader& header, const TagHeader& tag) {
    std::vector<std::string> faults;
    std::set<std::uint32_t> seen;
    int leafDepth = -1;
    std::optional<MdxIndex::Entry> prev;
    auto fault = [&](std::string text) { faults.push_back(std::move(text)); };
    auto blockName = [](std::uint32_t page) { return "block " + std::to_string(page); };

    // Returns the highest key below page, if it could be read.
    auto walk = [&](auto& self, std::uint32_t page, int depth) -> std::optional<std::string> {
        if (depth > kMaxDepth) {
            fault("the tree is deeper than " + std::to_string(kMaxDepth) + " levels (cyclic pointers)");
            return std::nullopt;
        }
        if (!pageInRange(header, tag, page)) {
            fault(blockName(page) + " is out of range");
            return std::nullopt;
        }
        if (!seen.insert(page).second) {
            fault(blockName(page) + " is reached twice");
            return std::nullopt;
        }
        Node node;
        try {
            node = readNode(file, header, tag, page);
        } catch (const MdxError& e) {
            fault(e.what());
            return std::nullopt;
        }
        if (node.leaf) {
            if (leafDepth < 0)
                leafDepth = depth;
            else if (depth != leafDepth)
                fault(blockName(page) + " is a leaf at another depth than the others");
            if (node.keys.empty() && page != tag.root)
                fault(blockName(page) + " is an empty leaf");
            bool ordered = true;
            for (std::size_t i = 0; i < node.keys.size(); ++i) {
                MdxIndex::Entry e{node.keys[i], node.ptrs[i]};
                if (e.recno == 0)
                    fault(blockName(page) + " holds record number 0");
                if (prev && !entryLess(*prev, e))
                    ordered = false;
                prev = std::move(e);
            }
            if (!ordered)
                fault("keys out of order in " + blockName(page));
            if (node.keys.empty())
                return std::nullopt;
            return node.keys.back();
        }
        std::optional<std::string> max;
        for (std::size_t i = 0; i < node.ptrs.size(); ++i) {
            max = self(self, node.ptrs[i], depth + 1);
            if (i < node.keys.size() && max && *max != node.keys[i])
                fault("key " + std::to_string(i) + " of " + blockName(page) + " is not the last key of " +
                      blockName(node.ptrs[i]));
        }
        return max;
    };
    walk(walk, tag.root, 0);

    std::set<std::uint32_t> freeSeen;
    for (std::uint32_t page = header.freePage; page != 0;) {
        if (!pageInRange(header, tag, page)) {
            fault("free " + blockName(page) + " is out of range");
            break;
        }
        if (seen.count(page)) {
            fault("free " + blockName(page) + " is in use");
            break;
        }
        if (!freeSeen.insert(page).second) {
            fault("the free list is cyclic at " + blockName(page));
            break;
        }
        try {
            const std::string head = file.read(pageOffset(page), 8);
            page = getLe32(reinterpret_cast<const unsigned char*>(head.data()) + 4);
        } catch (const MdxError& e) {
            fault(e.what());
            break;
        }
    }
    return faults;
}

} // namespace tables::mdx
