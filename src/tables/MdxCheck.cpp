/*
 * Checks one tag's block tree and the file's free list, turning each structural fault into a line
 * of text. checkTree opens a BlockReader, walks the tree depth first from the root, then follows
 * the free list. The walk must come first, because it marks the blocks in seen_ that the free list
 * is compared with. Leaves are met left to right, so the last entry of one can be compared with
 * the first of the next, while highest keys travel back up to be matched with separators.
 * pagesOfOtherTags makes a simpler walk over the remaining tags and gives up at the first damage.
 */
#include "tables/MdxCheck.h"

#include "tables/FileName.h"

#include <optional>
#include <string_view>

namespace tables::mdx {

namespace {

std::string blockName(std::uint32_t page) {
    return "block " + std::to_string(page);
}

// One walk over a tag's tree and then its free list, gathering the faults met on the way.
class TreeCheck {
public:
    TreeCheck(const FileHeader& header, const TagHeader& tag, BlockReader& reader, const MdxIndex::EntryVisitor* visit)
        // Pages in range lie below totalPages, which the header check keeps at or below kMaxPages.
        : header_(header), tag_(tag), reader_(reader), visit_(visit), visiting_(visit != nullptr),
          seen_(std::size_t(header.totalPages) + 1, false) {}

    std::vector<std::string> faults;

    // Whether the visitor took every entry.
    bool visitedAll() const { return visiting_; }

    // Returns the highest key below page, if it could be read. The key lies in the block of the last leaf
    // read, which stays valid until the caller reads another block at that depth.
    std::optional<std::string_view> walk(std::uint32_t page, int depth) {
        // The root has depth 0 and each child one more, so a parent's view stays valid in its own
        // buffer while its children are read.
        const std::optional<NodeView> node = enter(page, depth);
        if (!node)
            return std::nullopt;
        return node->leaf ? checkLeaf(*node, depth) : checkInterior(*node, depth);
    }

    void checkFreeList() {
        // Kept apart from seen_ so that a free block used by the tree and a loop in the chain give
        // different messages.
        std::vector<bool> freeSeen(seen_.size(), false);
        // Page 0 ends the chain. Every fault ends the check, since the link to follow next cannot
        // be relied on.
        for (std::uint32_t page = header_.freePage; page != 0;) {
            if (!pageInRange(header_, tag_, page)) {
                fault("free " + blockName(page) + " is out of range");
                return;
            }
            if (seen_[page]) {
                fault("free " + blockName(page) + " is in use");
                return;
            }
            if (freeSeen[page]) {
                fault("the free list is cyclic at " + blockName(page));
                return;
            }
            freeSeen[page] = true;
            try {
                // The link sits at byte 4, where freeBlock puts it. Depth 0 can be reused here
                // because the tree walk is over.
                page = getLe32(reader_.block(page, 0) + 4);
            } catch (const MdxError& e) {
                fault(e.what());
                return;
            }
        }
    }

private:
    void fault(std::string text) { faults.push_back(std::move(text)); }

    // The block at page, read once and only when it lies in range at a sane depth.
    std::optional<NodeView> enter(std::uint32_t page, int depth) {
        // Depth 32 is still accepted; 33 is reported.
        if (depth > kMaxDepth) {
            fault("the tree is deeper than " + std::to_string(kMaxDepth) + " levels (cyclic pointers)");
            return std::nullopt;
        }
        if (!pageInRange(header_, tag_, page)) {
            fault(blockName(page) + " is out of range");
            return std::nullopt;
        }
        if (seen_[page]) {
            fault(blockName(page) + " is reached twice");
            return std::nullopt;
        }
        // Marked before the read, so a block that fails to decode still counts as used if another
        // pointer or the free list names it.
        seen_[page] = true;
        try {
            return reader_.node(page, depth);
        } catch (const MdxError& e) {
            fault(e.what());
            return std::nullopt;
        }
    }

    // Leaves at one depth, entries in order across leaves, each handed to the visitor.
    std::optional<std::string_view> checkLeaf(const NodeView& node, int depth) {
        if (leafDepth_ < 0)
            leafDepth_ = depth;
        else if (depth != leafDepth_)
            fault(blockName(node.page) + " is a leaf at another depth than the others");
        // An empty root is a tag without entries and no fault.
        if (node.count == 0 && node.page != tag_.root)
            fault(blockName(node.page) + " is an empty leaf");
        bool ordered = true;
        for (std::uint32_t i = 0; i < node.count; ++i) {
            const std::string_view key = node.key(i);
            const std::uint32_t recno = node.ptr(i);
            if (recno == 0)
                fault(blockName(node.page) + " holds record number 0");
            // The visitor gets the entry before its order is checked. Once it returns false it is
            // not called again, but the check goes on.
            if (visiting_ && !(*visit_)(key, recno))
                visiting_ = false;
            if (i > 0 || havePrev_) {
                const std::string_view before = i > 0 ? node.key(i - 1) : std::string_view(prevKey_);
                const std::uint32_t beforeRecno = i > 0 ? node.ptr(i - 1) : prevRecno_;
                const int c = compareInTag(tag_, before, key);
                // Equal keys need rising record numbers: (A,5) then (A,7) passes, (A,7) then (A,5)
                // fails, and in a unique tag any repeated key fails.
                if (c > 0 || (c == 0 && (beforeRecno >= recno || tag_.unique)))
                    ordered = false;
            }
        }
        // One fault per leaf, however many of its entries are misplaced.
        if (!ordered)
            fault("keys out of order in " + blockName(node.page));
        if (node.count == 0)
            return std::nullopt;
        havePrev_ = true;
        // Copied, because reading the next leaf at this depth may overwrite the buffer the key
        // lies in.
        prevKey_.assign(node.key(node.count - 1));
        prevRecno_ = node.ptr(node.count - 1);
        return node.key(node.count - 1);
    }

    // Each separator is the last key below its child.
    std::optional<std::string_view> checkInterior(const NodeView& node, int depth) {
        std::optional<std::string_view> max;
        for (std::uint32_t i = 0; i < node.children(); ++i) {
            max = walk(node.ptr(i), depth + 1);
            // With 2 keys there are 3 children: keys 0 and 1 are compared with children 0 and 1,
            // and the highest key of child 2 goes up to the parent. A child that gave no key is
            // not compared.
            if (i < node.count && max && *max != node.key(i))
                fault("key " + std::to_string(i) + " of " + blockName(node.page) + " is not the last key of " +
                      blockName(node.ptr(i)));
        }
        return max;
    }

    const FileHeader& header_;
    const TagHeader& tag_;
    BlockReader& reader_;
    const MdxIndex::EntryVisitor* visit_;
    bool visiting_;
    std::vector<bool> seen_;
    int leafDepth_ = -1;
    bool havePrev_ = false;
    std::string prevKey_; // the last entry of the previous leaf
    std::uint32_t prevRecno_ = 0;
};

} // namespace

std::vector<std::string> checkTree(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                                   const MdxIndex::EntryVisitor* visit, bool* complete, std::uint64_t wholeReadLimit) {
    // Set first, so that the early return below leaves it false.
    if (complete)
        *complete = false;
    std::optional<BlockReader> reader;
    try {
        reader.emplace(file, header, tag, wholeReadLimit);
    } catch (const MdxError& e) {
        return {e.what()};
    }
    TreeCheck check(header, tag, *reader, visit);
    check.walk(tag.root, 0);
    if (complete)
        *complete = check.visitedAll();
    check.checkFreeList();
    // The move is explicit because returning a member of a local object would copy it.
    return std::move(check.faults);
}

std::optional<std::vector<std::uint32_t>> pagesOfOtherTags(const MdxFile& file, const std::string& tagName) {
    std::vector<std::uint32_t> pages;
    try {
        for (const MdxIndex::TagInfo& info : listTags(file)) {
            if (equalsNoCase(info.name, tagName))
                continue;
            // Read anew for each tag, as pageInRange shuts out the header of the tag it is given.
            FileHeader own;
            TagHeader tag;
            readHeaders(file, info.name, own, tag);
            pages.push_back(tag.headerPage);
            BlockReader reader(file, own, tag);
            std::vector<bool> seen(std::size_t(own.totalPages) + 1, false);
            std::vector<std::pair<std::uint32_t, int>> pending{{tag.root, 0}};
            while (!pending.empty()) {
                const auto [page, depth] = pending.back();
                pending.pop_back();
                // One bad pointer drops the whole list: a partial one would pass blocks in use as
                // unused.
                if (depth > kMaxDepth || !pageInRange(own, tag, page) || seen[page])
                    return std::nullopt;
                seen[page] = true;
                pages.push_back(page);
                // The view is used up before the next read, which may reuse its buffer.
                const NodeView node = reader.node(page, depth);
                for (std::uint32_t i = 0; i < node.children(); ++i)
                    pending.push_back({node.ptr(i), depth + 1});
            }
        }
    } catch (const MdxError&) {
        return std::nullopt;
    }
    return pages;
}

} // namespace tables::mdx
