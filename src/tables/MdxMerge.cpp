#include "tables/MdxMerge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tables::mdx {

namespace {

using Entry = MdxIndex::Entry;

// A block that stands in a subtree's place, with the highest key below it. The highest key of the rightmost
// subtree of the tree is not known without walking down to it, and is never needed: no separator is made for it.
struct Piece {
    std::uint32_t ref = 0;
    std::optional<std::string> max;
};

class Merger {
public:
    Merger(const MdxFile& file, const FileHeader& header, const TagHeader& tag, const std::vector<Entry>& entries)
        : file_(file), header_(header), tag_(tag), entries_(entries) {}

    MergedTree run() {
        std::optional<std::vector<Piece>> pieces = merge(tag_.root, 0, entries_.size(), std::nullopt, 0);
        if (!pieces) {
            out_.root = tag_.root;
            return std::move(out_);
        }
        // A root that split gets a new level above it, as many times as it takes.
        while (pieces->size() > 1)
            *pieces = group(*pieces);
        out_.changed = true;
        out_.root = pieces->front().ref;
        return std::move(out_);
    }

private:
    bool before(std::string_view ak, std::uint32_t ar, std::string_view bk, std::uint32_t br) const {
        const int c = compareInTag(tag_, ak, bk);
        return c < 0 || (c == 0 && ar < br);
    }

    Node read(std::uint32_t page, bool onPath) {
        if (onPath && !seen_.insert(page).second)
            file_.damaged("block " + std::to_string(page) + " is reached twice");
        out_.read.push_back(page);
        return readNode(file_, header_, tag_, page);
    }

    // Record number of the last entry below a page. Separators carry no record numbers, so a run of equal keys
    // is split between children by their last entries.
    std::uint32_t lastRecno(std::uint32_t page) {
        if (const auto it = lastRecnos_.find(page); it != lastRecnos_.end())
            return it->second;
        std::uint32_t at = page;
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const Node node = read(at, false);
            if (node.ptrs.empty())
                file_.damaged("block " + std::to_string(at) + " is empty");
            if (node.leaf)
                return lastRecnos_[page] = node.ptrs.back();
            at = node.ptrs.back();
        }
        file_.damaged("the tree is cyclic");
    }

    // Whether an entry falls below child c of an interior block: each child holds what is not above its
    // separator, the last child the rest.
    bool belongsTo(const Node& node, std::size_t c, const Entry& e) {
        if (c >= node.keys.size())
            return true;
        const int cmp = compareInTag(tag_, e.key, node.keys[c]);
        return cmp < 0 || (cmp == 0 && e.recno <= lastRecno(node.ptrs[c]));
    }

    std::uint32_t addFresh(Node node) {
        out_.fresh.push_back(std::move(node));
        return kFreshRef + static_cast<std::uint32_t>(out_.fresh.size() - 1);
    }

    // How many blocks n items take, spread evenly so that none is nearly empty.
    static std::size_t blocksFor(std::size_t n, std::size_t perBlock) {
        return std::max<std::size_t>(1, (n + perBlock - 1) / perBlock);
    }

    // Interior blocks over the pieces, each holding as many as fit.
    std::vector<Piece> group(const std::vector<Piece>& children) {
        const std::size_t blocks = blocksFor(children.size(), std::size_t(tag_.maxKeys) + 1);
        std::vector<Piece> out;
        out.reserve(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t from = children.size() * b / blocks, to = children.size() * (b + 1) / blocks;
            Node node;
            node.leaf = false;
            for (std::size_t k = from; k < to; ++k) {
                node.ptrs.push_back(children[k].ref);
                if (k + 1 == to)
                    break;
                // Only the last child of all can lack its highest key, and it never gets a separator.
                if (!children[k].max)
                    file_.damaged("the highest key below a block is not known");
                node.keys.push_back(*children[k].max);
            }
            std::optional<std::string> max = children[to - 1].max;
            out.push_back({addFresh(std::move(node)), std::move(max)});
        }
        return out;
    }

    // The blocks that take the place of the subtree at page once entries [lo, hi) are in it; nothing when it
    // held them all already. max is the highest key below page when the block above knows it.
    std::optional<std::vector<Piece>> merge(std::uint32_t page, std::size_t lo, std::size_t hi,
                                            const std::optional<std::string>& max, int depth) {
        if (depth > kMaxDepth)
            file_.damaged("the tree is cyclic");
        const Node node = read(page, true);
        std::optional<std::vector<Piece>> pieces =
            node.leaf ? mergeLeaf(node, lo, hi) : mergeInterior(node, lo, hi, max, depth);
        if (pieces)
            out_.replaced.push_back(page);
        return pieces;
    }

    std::optional<std::vector<Piece>> mergeLeaf(const Node& leaf, std::size_t lo, std::size_t hi) {
        std::vector<std::string> keys;
        std::vector<std::uint32_t> recnos;
        keys.reserve(leaf.keys.size() + (hi - lo));
        recnos.reserve(leaf.keys.size() + (hi - lo));
        bool added = false;
        std::size_t i = 0, j = lo;
        while (i < leaf.keys.size() || j < hi) {
            if (j == hi ||
                (i < leaf.keys.size() && !before(entries_[j].key, entries_[j].recno, leaf.keys[i], leaf.ptrs[i]))) {
                if (j < hi && leaf.ptrs[i] == entries_[j].recno && leaf.keys[i] == entries_[j].key)
                    ++j; // held already
                keys.push_back(leaf.keys[i]);
                recnos.push_back(leaf.ptrs[i]);
                ++i;
            } else {
                keys.push_back(entries_[j].key);
                recnos.push_back(entries_[j].recno);
                ++j;
                added = true;
            }
        }
        if (!added)
            return std::nullopt;
        const std::size_t blocks = blocksFor(keys.size(), std::size_t(tag_.maxKeys));
        std::vector<Piece> out;
        out.reserve(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t from = keys.size() * b / blocks, to = keys.size() * (b + 1) / blocks;
            Node node;
            node.keys.assign(std::make_move_iterator(keys.begin() + from), std::make_move_iterator(keys.begin() + to));
            node.ptrs.assign(recnos.begin() + from, recnos.begin() + to);
            std::string last = node.keys.back();
            out.push_back({addFresh(std::move(node)), std::move(last)});
        }
        return out;
    }

    std::optional<std::vector<Piece>> mergeInterior(const Node& node, std::size_t lo, std::size_t hi,
                                                    const std::optional<std::string>& max, int depth) {
        std::vector<Piece> children;
        children.reserve(node.ptrs.size());
        bool changed = false;
        std::size_t j = lo;
        for (std::size_t c = 0; c < node.ptrs.size(); ++c) {
            // The entries are in order, so those below child c follow one another.
            const auto end =
                std::partition_point(entries_.begin() + std::ptrdiff_t(j), entries_.begin() + std::ptrdiff_t(hi),
                                     [&](const Entry& e) { return belongsTo(node, c, e); });
            const std::size_t to = std::size_t(end - entries_.begin());
            std::optional<std::string> childMax = c < node.keys.size() ? std::optional<std::string>(node.keys[c]) : max;
            std::optional<std::vector<Piece>> sub;
            if (to > j)
                sub = merge(node.ptrs[c], j, to, childMax, depth + 1);
            j = to;
            if (sub) {
                changed = true;
                children.insert(children.end(), std::make_move_iterator(sub->begin()),
                                std::make_move_iterator(sub->end()));
            } else {
                children.push_back({node.ptrs[c], std::move(childMax)});
            }
        }
        if (!changed)
            return std::nullopt;
        return group(children);
    }

    const MdxFile& file_;
    const FileHeader& header_;
    const TagHeader& tag_;
    const std::vector<Entry>& entries_;
    MergedTree out_;
    std::unordered_set<std::uint32_t> seen_;
    std::unordered_map<std::uint32_t, std::uint32_t> lastRecnos_;
};

} // namespace

MergedTree mergeEntries(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                        const std::vector<MdxIndex::Entry>& entries) {
    if (entries.empty()) {
        MergedTree none;
        none.root = tag.root;
        return none;
    }
    return Merger(file, header, tag, entries).run();
}

} // namespace tables::mdx
