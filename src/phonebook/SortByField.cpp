#include "phonebook/SortByField.h"

#include "tables/Dataset.h"
#include "tables/FileIo.h"
#include "tables/FileName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace phonebook {

namespace {

// The journal: "QPSORT1\n", then per record its number, its field count and each field as a
// length and the bytes (numbers as 4 bytes, low first), then "END\n". It is written to a
// temporary name of its own, flushed and renamed, so that a journal under its own name is always
// whole and two sorts at once never write into one temporary file.
constexpr std::string_view kMagic = "QPSORT1\n";
constexpr std::string_view kEnd = "END\n";

struct KeptRecord {
    int recno = 0;
    std::vector<std::string> fields;
};

std::string journalName(const std::string& tableName) {
    return tableName + ".sort";
}

void putNumber(std::string& out, std::size_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

std::optional<std::uint32_t> takeNumber(std::string_view& in) {
    if (in.size() < 4)
        return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= std::uint32_t(static_cast<unsigned char>(in[static_cast<std::size_t>(i)])) << (8 * i);
    in.remove_prefix(4);
    return n;
}

void writeJournal(const std::string& name, const std::vector<KeptRecord>& kept) {
    std::string bytes(kMagic);
    for (const KeptRecord& r : kept) {
        putNumber(bytes, static_cast<std::size_t>(r.recno));
        putNumber(bytes, r.fields.size());
        for (const std::string& f : r.fields) {
            putNumber(bytes, f.size());
            bytes += f;
        }
    }
    bytes += kEnd;
    try {
        tables::fileio::TempFile temporary(name);
        temporary.write(bytes.data(), bytes.size());
        temporary.commit();
    } catch (const tables::TableError&) {
        throw tables::TableError("\"" + name + "\": cannot be written");
    }
}

// Nothing when the journal is not whole.
std::optional<std::vector<KeptRecord>> readJournal(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string_view in(bytes);
    if (in.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    in.remove_prefix(kMagic.size());
    std::vector<KeptRecord> kept;
    while (in != kEnd) {
        KeptRecord r;
        const auto recno = takeNumber(in);
        const auto count = takeNumber(in);
        if (!recno || !count || *recno == 0 || *recno > 0x7FFFFFFF || *count > in.size())
            return std::nullopt;
        r.recno = static_cast<int>(*recno);
        for (std::uint32_t i = 0; i < *count; ++i) {
            const auto size = takeNumber(in);
            if (!size || *size > in.size())
                return std::nullopt;
            r.fields.emplace_back(in.substr(0, *size));
            in.remove_prefix(*size);
        }
        kept.push_back(std::move(r));
    }
    return kept;
}

// Sorts of one table by our processes take turns: a flock on the table file (which dBase programs
// do not use), held from before the records are read until the journal is gone. A process that dies
// lets go of it, so a journal nobody holds the lock for is one a crash left.
class SortLock {
public:
    SortLock(const std::string& tableName, bool wait) {
        const std::string file = tables::findFileNoCase(tableName).value_or(std::filesystem::path(tableName)).string();
        fd_ = tables::fileio::Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_.valid())
            return; // the table's own open reports what is wrong
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait ? 10 : 0);
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                fd_.close();
                busy_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    SortLock(const SortLock&) = delete;
    SortLock& operator=(const SortLock&) = delete;
    bool busy() const { return busy_; }

private:
    tables::fileio::Fd fd_;
    bool busy_ = false;
};

} // namespace

namespace {

// Writes the journal's records over the table's. With check set nothing is written: each record is
// edited and its values set, then the edit is cancelled, so that a value a field refuses is found
// before the first record is touched. False when the journal does not fit the table.
bool putBack(tables::Dataset& table, const std::vector<KeptRecord>& kept, bool check) {
    for (const KeptRecord& r : kept) {
        if (r.recno > table.recordCount() || static_cast<int>(r.fields.size()) != table.fieldCount())
            return false;
        table.setRecordNumber(r.recno);
        if (table.recordNumber() != r.recno)
            continue; // deleted meanwhile
        table.edit();
        if (check) {
            try {
                for (int pos = 0; pos < table.fieldCount(); ++pos)
                    table.setFieldText(pos, r.fields[static_cast<std::size_t>(pos)]);
            } catch (const tables::TableError&) {
                table.cancel();
                return false;
            }
            table.cancel();
            continue;
        }
        for (int pos = 0; pos < table.fieldCount(); ++pos)
            table.setFieldText(pos, r.fields[static_cast<std::size_t>(pos)]);
        table.post();
    }
    return true;
}

// Moves a journal that cannot be used out of the way under a new name beside it, never over another file.
std::string setAside(const std::string& name) {
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = name + ".bad" + (n == 1 ? std::string() : std::to_string(n));
        if (::link(name.c_str(), kept.c_str()) == 0) {
            std::remove(name.c_str());
            return kept;
        }
        if (errno != EEXIST)
            break;
    }
    throw tables::TableError("\"" + name + "\" is damaged and cannot be set aside");
}

} // namespace

bool sortCutShort(const std::string& tableName) {
    std::error_code ec;
    return std::filesystem::exists(journalName(tableName), ec);
}

std::optional<tables::TableError> undoSortCutShort(const std::string& tableName,
                                                   const tables::DatasetOptions& options) {
    const std::string name = journalName(tableName);
    // The journal of a sort that another process is doing now is that process's own.
    const SortLock lock(tableName, false);
    if (lock.busy())
        return std::nullopt;
    std::error_code ec;
    tables::fileio::removeStaleTemporaries(name);
    if (!std::filesystem::exists(name, ec))
        return std::nullopt;
    if (const auto kept = readJournal(name)) {
        tables::Dataset table(tableName, options);
        table.open();
        if (!putBack(table, *kept, true)) {
            const std::string keptAs = setAside(name);
            return tables::TableError("The journal \"" + name +
                                          "\" of a sort cut short does not fit the table; "
                                          "no record was put back from it, and it was kept as \"" +
                                          keptAs + "\"",
                                      "SortJournalBad", {name, keptAs});
        }
        putBack(table, *kept, false);
        table.close();
    }
    std::filesystem::remove(name, ec);
    return std::nullopt;
}

void sortByField(tables::Dataset& table, std::string_view field) {
    const SortLock lock(table.tableName(), true);
    if (lock.busy())
        throw tables::TableError("The table " + table.tableName() + " is being sorted by another program",
                                 "TableLocked", {"\"" + table.tableName() + "\""});
    // Everything is read again under the lock, whatever the file's stamp says: another process's sort
    // that wrote in place within one tick of the clock leaves the size and the time stamp as they were,
    // and sorting the records as they were before it would write its changes over.
    table.reread();
    const int keyPos = table.fieldIndex(field);
    const int rows = table.visibleCount();
    if (keyPos < 0 || rows < 2) {
        table.first();
        return;
    }
    const int fields = table.fieldCount();
    std::vector<std::vector<std::string>> contents(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        auto& values = contents[static_cast<std::size_t>(row)];
        values.reserve(static_cast<std::size_t>(fields));
        for (int pos = 0; pos < fields; ++pos)
            values.push_back(table.fieldTextAt(row, pos));
    }
    // std::string compares its bytes as unsigned char, a prefix first.
    std::vector<std::size_t> order(contents.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = static_cast<std::size_t>(keyPos);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return contents[a][key] < contents[b][key]; });
    std::vector<std::size_t> changed;
    std::vector<KeptRecord> kept;
    for (std::size_t row = 0; row < order.size(); ++row) {
        if (order[row] == row || contents[order[row]] == contents[row])
            continue;
        changed.push_back(row);
        table.moveToRow(static_cast<int>(row));
        kept.push_back({table.recordNumber(), contents[row]});
    }
    if (changed.empty()) {
        table.first();
        return;
    }
    const std::string journal = journalName(table.tableName());
    // The journal of an earlier sort that could not be put back holds the only copy of what it
    // wrote over; it is never replaced, and is put back at the next start.
    std::error_code ec;
    if (std::filesystem::exists(journal, ec))
        throw tables::TableError("An earlier sort of " + table.tableName() +
                                 " could not be finished; it is put back when the program starts again.");
    writeJournal(journal, kept);
    // expected: what the record must still hold, or nothing to write it whatever it holds.
    // Records are found by number: a write that changes the key the view is ordered by moves rows.
    auto write = [&](int recno, const std::vector<std::string>& values, const std::vector<std::string>* expected) {
        table.setRecordNumber(recno);
        if (table.recordNumber() != recno)
            throw tables::TableError("Record " + std::to_string(recno) + " of " + table.tableName() +
                                         " was deleted by another user",
                                     "RecordDeleted", {std::to_string(recno), "\"" + table.tableName() + "\""});
        table.edit();
        // edit() took the record as it is on disk now: a record another program changed since it was read
        // here is not written over; the sort stops and puts back what it wrote.
        if (expected) {
            for (int pos = 0; pos < fields; ++pos)
                if (table.fieldText(pos) != (*expected)[static_cast<std::size_t>(pos)])
                    throw tables::TableError("The table " + table.tableName() +
                                                 " was changed by another program while it was sorted",
                                             "TableLocked", {"\"" + table.tableName() + "\""});
        }
        for (int pos = 0; pos < fields; ++pos)
            table.setFieldText(pos, values[static_cast<std::size_t>(pos)]);
        table.post();
    };
    std::size_t written = 0;
    try {
        for (; written < changed.size(); ++written)
            write(kept[written].recno, contents[order[changed[written]]], &kept[written].fields);
    } catch (const tables::TableError&) {
        // Stopped part-way (a record another user holds): what was written over is put back at
        // once; should that fail too, the journal stays for the next start.
        table.cancel();
        try {
            for (std::size_t i = 0; i < written; ++i)
                write(kept[i].recno, kept[i].fields, nullptr);
            table.flush();
            std::filesystem::remove(journal, ec);
        } catch (const tables::TableError&) {
            table.cancel();
        }
        throw;
    }
    // The records reach the disk before the journal that could put them back goes.
    table.flush();
    std::remove(journal.c_str());
    table.first();
}

} // namespace phonebook
