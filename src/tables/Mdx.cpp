#include "tables/Mdx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

#include "tables/MdxCheck.h"
#include "tables/MdxFormat.h"
#include "tables/MdxMerge.h"

// The tag's B-tree. Every change runs under the index lock and starts from the headers as they are on disk,
// since another program may have changed the file since our last look. Writes are ordered so that a process
// killed between any two of them leaves a sound tree: blocks that replace others are written to fresh pages
// first, then one block already in the tree (or the tag header) is rewritten to point at them, and only then
// are the replaced blocks put on the free list.

namespace tables {

using namespace mdx;

namespace {

using Entry = MdxIndex::Entry;

std::string padded(std::string key, int length) {
    key.resize(static_cast<std::size_t>(length), ' ');
    return key;
}

std::vector<Entry> normalised(std::vector<Entry> entries, const TagHeader& tag) {
    for (Entry& e : entries)
        e.key = padded(std::move(e.key), tag.keyLength);
    std::sort(entries.begin(), entries.end(), [&tag](const Entry& a, const Entry& b) { return entryLess(tag, a, b); });
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

// Builds a tree bottom-up with full blocks; allocate() hands out the pages.
template <typename Allocate>
std::vector<Node> buildTree(const std::vector<Entry>& entries, int maxKeys, Allocate allocate) {
    std::vector<Node> nodes;
    struct Child {
        std::uint32_t page;
        std::string max;
    };
    std::vector<Child> level;
    const std::size_t leaves = std::max<std::size_t>(1, (entries.size() + maxKeys - 1) / maxKeys);
    for (std::size_t i = 0; i < leaves; ++i) {
        Node leaf;
        leaf.page = allocate();
        const std::size_t from = entries.size() * i / leaves, to = entries.size() * (i + 1) / leaves;
        for (std::size_t k = from; k < to; ++k) {
            leaf.keys.push_back(entries[k].key);
            leaf.ptrs.push_back(entries[k].recno);
        }
        level.push_back({leaf.page, leaf.keys.empty() ? std::string() : leaf.keys.back()});
        nodes.push_back(std::move(leaf));
    }
    const std::size_t fanout = static_cast<std::size_t>(maxKeys) + 1;
    while (level.size() > 1) {
        std::vector<Child> upper;
        const std::size_t groups = (level.size() + fanout - 1) / fanout;
        for (std::size_t g = 0; g < groups; ++g) {
            Node node;
            node.leaf = false;
            node.page = allocate();
            const std::size_t from = level.size() * g / groups, to = level.size() * (g + 1) / groups;
            for (std::size_t k = from; k < to; ++k) {
                node.ptrs.push_back(level[k].page);
                if (k + 1 < to)
                    node.keys.push_back(level[k].max);
            }
            upper.push_back({node.page, level[to - 1].max});
            nodes.push_back(std::move(node));
        }
        level = std::move(upper);
    }
    return nodes; // the root is the last node
}

} // namespace

struct MdxIndex::Impl {
    MdxFile file;
    std::string tagName;
    FileHeader header;
    TagHeader tag;

    // Pages handed out during the current change, by where they came from; those at the end in ascending order.
    std::vector<std::uint32_t> eofPages;
    std::set<std::uint32_t> reusedPages;
    // Blocks of the tree that the change at hand reads or replaces; a block from the free list may not
    // overlap them.
    std::set<std::uint32_t> inUse;
    // The pages the tag headers name, read when a block first goes at the end of the file.
    std::optional<std::vector<std::uint32_t>> namedPages;

    Impl(const std::filesystem::path& path, std::string_view name) : file(path, false), tagName(name) {}

    void load() {
        readHeaders(file, tagName, header, tag);
        checkPage(tag.root);
        eofPages.clear();
        reusedPages.clear();
        inUse.clear();
        namedPages.reset();
    }

    bool pageInRange(std::uint32_t page) const { return mdx::pageInRange(header, tag, page); }

    void checkPage(std::uint32_t page) const {
        if (!pageInRange(page))
            file.damaged("block number " + std::to_string(page) + " is out of range");
    }

    static std::uint64_t offsetOf(std::uint32_t page) { return pageOffset(page); }

    Node readNode(std::uint32_t page) const { return mdx::readNode(file, header, tag, page); }

    int compare(std::string_view a, std::string_view b) const { return compareInTag(tag, a, b); }

    void writeNode(const Node& node) { file.write(offsetOf(node.page), encodeNode(header, tag, node)); }

    // Record number of the last entry below a page: interior keys carry no record numbers, so runs of
    // equal keys are split between children by looking at the children's last entries.
    std::uint32_t lastRecno(std::uint32_t page) const {
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const Node node = readNode(page);
            if (node.ptrs.empty())
                file.damaged("block " + std::to_string(page) + " is empty");
            if (node.leaf)
                return node.ptrs.back();
            page = node.ptrs.back();
        }
        file.damaged("the tree is cyclic");
    }

    struct Step {
        Node node;
        std::size_t index; // leaf: position of the entry; interior: the child taken
    };

    // The path to the first entry not less than e.
    std::vector<Step> descend(const Entry& e) const {
        std::vector<Step> path;
        std::uint32_t page = tag.root;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth)
                file.damaged("the tree is cyclic");
            Node node = readNode(page);
            if (node.leaf) {
                std::size_t pos = 0;
                while (pos < node.keys.size() && entryLess(tag, {node.keys[pos], node.ptrs[pos]}, e))
                    ++pos;
                path.push_back({std::move(node), pos});
                return path;
            }
            auto less = [this](const std::string& a, const std::string& b) { return compare(a, b) < 0; };
            auto first = std::lower_bound(node.keys.begin(), node.keys.end(), e.key, less);
            auto last = std::upper_bound(first, node.keys.end(), e.key, less);
            std::size_t lo = first - node.keys.begin(), hi = last - node.keys.begin();
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (lastRecno(node.ptrs[mid]) >= e.recno)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            page = node.ptrs[lo];
            path.push_back({std::move(node), lo});
        }
    }

    // Whether the blocks at two pages share a page.
    bool overlaps(std::uint32_t a, std::uint32_t b) const {
        return (a > b ? a - b : b - a) < static_cast<std::uint32_t>(header.blockFactor);
    }

    // Whether the block at page shares a page with one in use: the tag's header and root, the blocks
    // the change at hand reads or replaces, and those it has placed already.
    bool overlapsInUse(std::uint32_t page) const {
        if (overlaps(page, tag.root) || overlaps(page, tag.headerPage))
            return true;
        return nearOneOf(inUse, page) || nearOneOf(reusedPages, page) || nearOneOf(eofPages, page);
    }

    // Whether a block of sorted pages shares a page with the block at page.
    template <typename Sorted> bool nearOneOf(const Sorted& pages, std::uint32_t page) const {
        const std::uint32_t reach = static_cast<std::uint32_t>(header.blockFactor) - 1;
        const std::uint32_t from = page > reach ? page - reach : 0;
        typename Sorted::const_iterator it;
        if constexpr (std::is_same_v<Sorted, std::set<std::uint32_t>>)
            it = pages.lower_bound(from);
        else
            it = std::lower_bound(pages.begin(), pages.end(), from);
        return it != pages.end() && *it <= page + reach;
    }

    // Whether every block on the free list can be handed out: in range, empty, apart from the blocks in use
    // and from one another. A list that cannot is left alone rather than followed.
    bool freeListUsable() const {
        std::set<std::uint32_t> listed;
        for (std::uint32_t page = header.freePage; page != 0;) {
            if (!pageInRange(page) || overlapsInUse(page) || nearOneOf(listed, page) ||
                listed.size() > header.totalPages)
                return false;
            const std::string head = file.read(offsetOf(page), 8);
            const auto* h = reinterpret_cast<const unsigned char*>(head.data());
            if (getLe32(h) != 0)
                return false;
            listed.insert(page);
            page = getLe32(h + 4);
        }
        return true;
    }

    std::uint32_t allocate() {
        if (header.freePage != 0) {
            const std::uint32_t page = header.freePage;
            checkPage(page);
            if (reusedPages.count(page) != 0)
                file.damaged("the free list is cyclic");
            // A block on the list that overlaps one in use would be written over it.
            if (overlapsInUse(page))
                file.damaged("free block " + std::to_string(page) + " overlaps a block in use");
            const std::string head = file.read(offsetOf(page), 8);
            const auto* h = reinterpret_cast<const unsigned char*>(head.data());
            // A block that still holds keys is in use: the list is damaged, and writing there would destroy it.
            if (getLe32(h) != 0 || page == tag.root)
                file.damaged("free block " + std::to_string(page) + " is in use");
            header.freePage = getLe32(h + 4);
            reusedPages.insert(page);
            return page;
        }
        // A block at the end keeps clear of every block a tag header names, even one past the end that
        // a damaged tag of another program names: the two would be written over each other.
        if (!namedPages)
            namedPages = pagesTagsName(file);
        std::uint32_t page = header.totalPages;
        while (page <= kMaxPages &&
               std::any_of(namedPages->begin(), namedPages->end(), [&](std::uint32_t p) { return overlaps(page, p); }))
            page += static_cast<std::uint32_t>(header.blockFactor);
        if (page > kMaxPages)
            file.fail("the file is full");
        header.totalPages = page + static_cast<std::uint32_t>(header.blockFactor);
        eofPages.push_back(page);
        return page;
    }

    // New blocks go where nothing points yet: those past the old end first, then the header that claims
    // them, then those taken off the free list (a crash before the header leaves the list intact). Blocks on
    // consecutive pages go out in one write.
    void writeFresh(const std::vector<Node>& fresh) {
        if (fresh.empty())
            return;
        auto isEof = [&](std::uint32_t p) { return std::binary_search(eofPages.begin(), eofPages.end(), p); };
        std::vector<const Node*> atEnd, reused;
        for (const Node& n : fresh)
            (isEof(n.page) ? atEnd : reused).push_back(&n);
        writeRuns(atEnd);
        writeFileHeader(file, header);
        writeRuns(reused);
    }

    void writeRuns(std::vector<const Node*> nodes) {
        std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) { return a->page < b->page; });
        const auto step = static_cast<std::uint32_t>(header.blockFactor);
        constexpr std::size_t kRunBytes = std::size_t(1) << 20;
        std::string run;
        std::uint32_t runStart = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (run.empty())
                runStart = nodes[i]->page;
            run += encodeNode(header, tag, *nodes[i]);
            const bool next = i + 1 < nodes.size() && nodes[i + 1]->page == nodes[i]->page + step;
            if (!next || run.size() >= kRunBytes) {
                file.write(offsetOf(runStart), run);
                run.clear();
            }
        }
    }

    // Tag header (root, change counter), then the replaced blocks onto the free list, then the file header.
    void finish(const std::vector<std::uint32_t>& freed, bool hasKeys) {
        writeTagHeader(file, tag, hasKeys);
        for (std::uint32_t page : freed) {
            file.write(offsetOf(page), freeBlock(header, header.freePage));
            header.freePage = page;
        }
        writeFileHeader(file, header);
    }

    void insert(Entry e) {
        const std::vector<Step> path = descend(e);
        for (const Step& step : path)
            inUse.insert(step.node.page);
        Node cur = path.back().node;
        const std::size_t pos = path.back().index;
        if (pos < cur.keys.size() && cur.keys[pos] == e.key && cur.ptrs[pos] == e.recno)
            return;
        cur.keys.insert(cur.keys.begin() + pos, e.key);
        cur.ptrs.insert(cur.ptrs.begin() + pos, e.recno);

        std::vector<Node> fresh;
        std::vector<std::uint32_t> freed;
        std::optional<Node> commit;
        for (std::size_t level = path.size() - 1;; --level) {
            if (cur.keys.size() <= std::size_t(tag.maxKeys)) {
                commit = std::move(cur);
                break;
            }
            // Too full: both halves go to fresh pages and the old block is freed once nothing points to it.
            Node a, b;
            a.leaf = b.leaf = cur.leaf;
            std::string maxA;
            if (cur.leaf) {
                const std::size_t m = (cur.keys.size() + 1) / 2;
                a.keys.assign(cur.keys.begin(), cur.keys.begin() + m);
                a.ptrs.assign(cur.ptrs.begin(), cur.ptrs.begin() + m);
                b.keys.assign(cur.keys.begin() + m, cur.keys.end());
                b.ptrs.assign(cur.ptrs.begin() + m, cur.ptrs.end());
                maxA = a.keys.back();
            } else {
                const std::size_t m = cur.keys.size() / 2;
                a.keys.assign(cur.keys.begin(), cur.keys.begin() + m);
                a.ptrs.assign(cur.ptrs.begin(), cur.ptrs.begin() + m + 1);
                maxA = cur.keys[m];
                b.keys.assign(cur.keys.begin() + m + 1, cur.keys.end());
                b.ptrs.assign(cur.ptrs.begin() + m + 1, cur.ptrs.end());
            }
            a.page = allocate();
            b.page = allocate();
            freed.push_back(cur.page);
            const std::uint32_t pageA = a.page, pageB = b.page;
            fresh.push_back(std::move(a));
            fresh.push_back(std::move(b));
            if (level == 0) {
                Node root;
                root.leaf = false;
                root.page = allocate();
                root.keys = {maxA};
                root.ptrs = {pageA, pageB};
                tag.root = root.page;
                fresh.push_back(std::move(root));
                break;
            }
            cur = path[level - 1].node;
            const std::size_t idx = path[level - 1].index;
            cur.ptrs[idx] = pageA;
            cur.ptrs.insert(cur.ptrs.begin() + idx + 1, pageB);
            cur.keys.insert(cur.keys.begin() + idx, maxA);
        }
        writeFresh(fresh);
        if (commit)
            writeNode(*commit);
        finish(freed, true);
    }

    // The entries (normalised) merged in at once: the blocks on their paths are replaced by fresh ones,
    // the tag header then points at the new root, and only then are the replaced blocks freed.
    void insertMany(const std::vector<Entry>& entries) {
        MergedTree merged = mergeEntries(file, header, tag, entries);
        if (!merged.changed)
            return;
        inUse.insert(merged.read.begin(), merged.read.end());
        std::vector<std::uint32_t> pages(merged.fresh.size());
        for (std::uint32_t& page : pages)
            page = allocate();
        const auto placed = [&](std::uint32_t ref) { return ref >= kFreshRef ? pages[ref - kFreshRef] : ref; };
        for (std::size_t i = 0; i < merged.fresh.size(); ++i) {
            Node& node = merged.fresh[i];
            node.page = pages[i];
            if (!node.leaf)
                std::transform(node.ptrs.begin(), node.ptrs.end(), node.ptrs.begin(), placed);
        }
        tag.root = placed(merged.root);
        writeFresh(merged.fresh);
        finish(merged.replaced, true);
    }

    void remove(const Entry& e) {
        std::vector<Step> path = descend(e);
        for (const Step& step : path)
            inUse.insert(step.node.page);
        std::size_t level = path.size() - 1;
        Node& leaf = path[level].node;
        const std::size_t pos = path[level].index;
        if (pos >= leaf.keys.size() || leaf.keys[pos] != e.key || leaf.ptrs[pos] != e.recno)
            return;
        const bool wasLast = pos + 1 == leaf.keys.size();
        leaf.keys.erase(leaf.keys.begin() + pos);
        leaf.ptrs.erase(leaf.ptrs.begin() + pos);

        std::vector<std::uint32_t> freed;
        std::optional<std::string> newMax;
        if (wasLast && !leaf.keys.empty())
            newMax = leaf.keys.back();
        // An emptied block leaves its parent, which may empty in turn; the root stays as an empty leaf.
        while (level > 0 && path[level].node.ptrs.empty()) {
            freed.push_back(path[level].node.page);
            Node& parent = path[level - 1].node;
            const std::size_t idx = path[level - 1].index;
            const bool rightmost = idx + 1 == parent.ptrs.size();
            parent.ptrs.erase(parent.ptrs.begin() + idx);
            newMax.reset();
            if (rightmost) {
                if (!parent.keys.empty()) {
                    newMax = parent.keys.back();
                    parent.keys.pop_back();
                }
            } else {
                parent.keys.erase(parent.keys.begin() + idx);
            }
            --level;
        }
        Node& changed = path[level].node;
        if (!changed.leaf && changed.ptrs.empty()) {
            changed.leaf = true;
            changed.keys.clear();
        }
        const bool hasKeys = !(level == 0 && changed.leaf && changed.keys.empty());
        // The highest key below the changed block moved down, so a separator above it follows. To change both
        // with one write in place, the blocks between them are copied to fresh pages first.
        std::optional<std::size_t> top;
        for (std::size_t l = level; newMax && l > 0; --l) {
            Node& parent = path[l - 1].node;
            const std::size_t idx = path[l - 1].index;
            if (idx < parent.keys.size()) {
                if (parent.keys[idx] != *newMax) {
                    parent.keys[idx] = *newMax;
                    top = l - 1;
                }
                break;
            }
        }
        if (top) {
            std::vector<Node> fresh;
            for (std::size_t l = level; l > *top; --l) {
                Node copy = path[l].node;
                freed.push_back(copy.page);
                copy.page = allocate();
                path[l - 1].node.ptrs[path[l - 1].index] = copy.page;
                fresh.push_back(std::move(copy));
            }
            writeFresh(fresh);
            writeNode(path[*top].node);
        } else {
            writeNode(changed);
        }
        // A root left with a single child hands the root over to that child.
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const Node root = readNode(tag.root);
            if (root.leaf || !root.keys.empty())
                break;
            freed.push_back(root.page);
            tag.root = root.ptrs.front();
        }
        finish(freed, hasKeys);
    }

    // Every block of the tree, parents before children, checking ranges and cycles on the way; throws when the
    // tree is damaged. visit(node) returns false to end the walk, and the walk then returns false.
    template <typename Visit>
    bool walk(BlockReader& reader, std::uint32_t page, int depth, std::vector<bool>& seen, Visit& visit) const {
        if (depth > kMaxDepth)
            file.damaged("the tree is cyclic");
        checkPage(page);
        if (seen[page])
            file.damaged("block " + std::to_string(page) + " is reached twice");
        seen[page] = true;
        const NodeView node = reader.node(page, depth);
        if (!visit(node))
            return false;
        for (std::uint32_t i = 0; i < node.children(); ++i)
            if (!walk(reader, node.ptr(i), depth + 1, seen, visit))
                return false;
        return true;
    }

    template <typename Visit> bool walk(Visit visit) const {
        BlockReader reader(file, header, tag);
        std::vector<bool> seen(std::size_t(header.totalPages) + 1, false);
        return walk(reader, tag.root, 0, seen, visit);
    }

    // Entries with one key: only children whose key range can hold it are visited.
    void collectKey(std::uint32_t page, int depth, const std::string& k, std::vector<Entry>& out) const {
        if (depth > kMaxDepth)
            file.damaged("the tree is cyclic");
        const Node node = readNode(page);
        if (node.leaf) {
            for (std::size_t i = 0; i < node.keys.size(); ++i)
                if (node.keys[i] == k)
                    out.push_back({node.keys[i], node.ptrs[i]});
            return;
        }
        for (std::size_t i = 0; i < node.ptrs.size(); ++i) {
            if (i > 0 && compare(node.keys[i - 1], k) > 0)
                break;
            if (i < node.keys.size() && compare(node.keys[i], k) < 0)
                continue;
            collectKey(node.ptrs[i], depth + 1, k, out);
        }
    }

    void rebuild(const std::vector<Entry>& given) {
        const std::vector<Entry> entries = normalised(given, tag);
        std::vector<std::uint32_t> old;
        const bool sound = verify().empty();
        // A block of the old tree that another tag's tree reaches as well (a damaged file can make two trees
        // share one) stays where it is: freeing it would hand the other tag's block out for reuse. So do all of
        // them when the other trees cannot be walked.
        const std::optional<std::vector<std::uint32_t>> others = pagesOfOtherTags(file, tagName);
        std::vector<std::uint32_t> freed;
        if (sound) {
            walk([&old](const NodeView& node) {
                old.push_back(node.page);
                return true;
            });
            std::sort(old.begin(), old.end());
            // The old tree stays readable until the new one is in place: its blocks are in use until then.
            inUse.insert(old.begin(), old.end());
            for (const std::uint32_t page : old)
                if (others &&
                    std::none_of(others->begin(), others->end(), [&](std::uint32_t p) { return overlaps(page, p); }))
                    freed.push_back(page);
            // Nor may the free list hand out a block of another tag.
            if (others)
                inUse.insert(others->begin(), others->end());
        }
        if (sound && (!others || !freeListUsable())) {
            // A damaged free list is dropped: the blocks on it are left unused, never handed out.
            header.freePage = 0;
        } else if (!sound) {
            // Neither the old tree nor the free list can be trusted. Alone in the file, the tag starts over
            // behind its header. Beside other tags, whose blocks may lie anywhere, the new tree goes past the
            // end of the file and the free list is dropped: the old blocks are left unused, never reused.
            header.freePage = 0;
            if (header.tagsInUse == 1) {
                header.totalPages = std::max(kHeaderPages, tag.headerPage + header.blockFactor);
            } else {
                const std::uint64_t bf = std::uint64_t(header.blockFactor);
                const std::uint64_t end = (file.size() + kPageSize - 1) / kPageSize;
                const std::uint64_t next = std::max<std::uint64_t>(header.totalPages, (end + bf - 1) / bf * bf);
                header.totalPages = static_cast<std::uint32_t>(next);
            }
        }
        std::vector<Node> nodes = buildTree(entries, tag.maxKeys, [this] { return allocate(); });
        tag.root = nodes.back().page;
        writeFresh(nodes);
        finish(freed, !entries.empty());
        if (!sound && header.tagsInUse == 1)
            file.truncate(offsetOf(header.totalPages));
    }

    std::vector<std::string> verify() const { return checkTree(file, header, tag); }
};

std::vector<MdxIndex::TagInfo> MdxIndex::tags(const std::filesystem::path& file) {
    try {
        MdxFile in(file, false);
        LockGuard lock(in, false);
        return listTags(in);
    } catch (const MdxError&) {
        return {};
    }
}

void MdxIndex::create(const std::filesystem::path& file, std::string_view tagName, std::string_view fieldName,
                      int keyLength, const std::vector<Entry>& entries) {
    if (keyLength < 1 || keyLength > 254 || tagName.empty() || tagName.size() > 10 || fieldName.empty())
        throw MdxError("Cannot create index file \"" + file.string() + "\": bad tag definition");
    TagHeader ascending;
    ascending.keyLength = keyLength;
    const std::vector<Entry> sorted = normalised(entries, ascending);
    std::uint32_t next = kFirstTreePage;
    const std::vector<Node> nodes =
        buildTree(sorted, maxKeysFor(kDefaultBlockFactor * kPageSize, itemLengthFor(keyLength)), [&next] {
            const std::uint32_t page = next;
            next += kDefaultBlockFactor;
            return page;
        });
    std::string bytes = newFilePrefix(file, std::string(tagName), std::string(fieldName), keyLength, nodes.back().page,
                                      next, !sorted.empty());
    FileHeader header;
    TagHeader tag;
    tag.keyLength = keyLength;
    tag.itemLength = itemLengthFor(keyLength);
    tag.maxKeys = maxKeysFor(header.blockSize, tag.itemLength);
    for (const Node& node : nodes)
        bytes += encodeNode(header, tag, node);

    // Written beside the target and renamed over it, so the index is either the old one or the whole new one.
    std::filesystem::path temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    {
        ::unlink(temp.c_str());
        MdxFile out(temp, true);
        out.write(0, bytes);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw MdxError("Cannot create index file \"" + file.string() + "\": " + std::strerror(err));
    }
}

void MdxIndex::rebuildTag(const std::filesystem::path& file, std::string_view tagName, int keyLength,
                          const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
        if (e.recno == 0)
            throw MdxError("Cannot use index file \"" + file.string() + "\": record number 0 cannot be indexed");
    Impl impl(file, tagName);
    LockGuard lock(impl.file, true);
    // The root is not looked at: the rebuild is what mends it.
    readHeaders(impl.file, impl.tagName, impl.header, impl.tag);
    if (impl.tag.keyLength != keyLength)
        impl.file.fail("the keys of tag " + impl.tagName + " are " + std::to_string(impl.tag.keyLength) +
                       " bytes long, not " + std::to_string(keyLength));
    impl.rebuild(entries);
}

MdxIndex::MdxIndex(const std::filesystem::path& file, std::string_view tagName)
    : impl_(std::make_unique<Impl>(file, tagName)) {
    LockGuard lock(impl_->file, false);
    impl_->load();
    const std::vector<std::string> faults = impl_->verify();
    if (!faults.empty())
        impl_->file.damaged(faults.front());
}

MdxIndex::MdxIndex(const std::filesystem::path& file, std::string_view tagName, const EntryVisitor& visit,
                   bool& complete)
    : impl_(std::make_unique<Impl>(file, tagName)) {
    LockGuard lock(impl_->file, false);
    impl_->load();
    const std::vector<std::string> faults = checkTree(impl_->file, impl_->header, impl_->tag, &visit, &complete);
    if (!faults.empty())
        impl_->file.damaged(faults.front());
}

MdxIndex::~MdxIndex() = default;

void MdxIndex::insert(const Entry& entry) {
    if (entry.recno == 0)
        impl_->file.fail("record number 0 cannot be indexed");
    LockGuard lock(impl_->file, true);
    impl_->load();
    impl_->insert({padded(entry.key, impl_->tag.keyLength), entry.recno});
}

void MdxIndex::insertMany(std::vector<Entry> entries) {
    if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.recno == 0; }))
        impl_->file.fail("record number 0 cannot be indexed");
    LockGuard lock(impl_->file, true);
    impl_->load();
    impl_->insertMany(normalised(std::move(entries), impl_->tag));
}

void MdxIndex::dropLeftovers() noexcept {
    try {
        LockGuard lock(impl_->file, true);
        impl_->load();
        const FileHeader& header = impl_->header;
        const std::uint64_t end = pageOffset(header.totalPages);
        if (impl_->file.size() <= end)
            return;
        // A tag header past the end belongs to a damaged tag of another program: its bytes stay.
        const std::vector<std::uint32_t> named = pagesTagsName(impl_->file);
        if (std::any_of(named.begin(), named.end(), [&](std::uint32_t p) {
                return std::uint64_t(p) + std::uint64_t(header.blockFactor) > header.totalPages;
            }))
            return;
        impl_->file.truncate(end);
    } catch (const MdxError&) {
        // Left as it is: the bytes past the end are never read, and the next block placed there overwrites them.
    }
}

void MdxIndex::remove(const Entry& entry) {
    LockGuard lock(impl_->file, true);
    impl_->load();
    impl_->remove({padded(entry.key, impl_->tag.keyLength), entry.recno});
}

void MdxIndex::rebuild(const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
        if (e.recno == 0)
            impl_->file.fail("record number 0 cannot be indexed");
    LockGuard lock(impl_->file, true);
    impl_->load();
    impl_->rebuild(entries);
}

std::vector<MdxIndex::Entry> MdxIndex::entries() const {
    LockGuard lock(impl_->file, false);
    impl_->load();
    std::vector<Entry> out;
    impl_->walk([&out](const NodeView& node) {
        if (node.leaf)
            for (std::uint32_t i = 0; i < node.count; ++i)
                out.push_back({std::string(node.key(i)), node.ptr(i)});
        return true;
    });
    return out;
}

bool MdxIndex::forEachEntry(const EntryVisitor& visit) const {
    LockGuard lock(impl_->file, false);
    impl_->load();
    return impl_->walk([&visit](const NodeView& node) {
        if (node.leaf)
            for (std::uint32_t i = 0; i < node.count; ++i)
                if (!visit(node.key(i), node.ptr(i)))
                    return false;
        return true;
    });
}

std::vector<MdxIndex::Entry> MdxIndex::entriesWithKey(std::string_view key) const {
    LockGuard lock(impl_->file, false);
    impl_->load();
    std::vector<Entry> out;
    impl_->collectKey(impl_->tag.root, 0, padded(std::string(key), impl_->tag.keyLength), out);
    return out;
}

bool MdxIndex::descending() const {
    return impl_->tag.descending;
}

bool MdxIndex::unique() const {
    return impl_->tag.unique;
}

int MdxIndex::keyLength() const {
    return impl_->tag.keyLength;
}

char MdxIndex::keyType() const {
    return impl_->tag.type;
}

std::string MdxIndex::keyFor(char type, std::string_view field) {
    return type == 'N' ? numericKey(field) : std::string(field);
}

int MdxIndex::compareKeys(char type, std::string_view a, std::string_view b) {
    return mdx::compareKeys(type, a, b);
}

std::vector<std::string> MdxIndex::verify() const {
    try {
        LockGuard lock(impl_->file, false);
        impl_->load();
        return impl_->verify();
    } catch (const MdxError& e) {
        return {e.what()};
    }
}

} // namespace tables
