/*
 * Moves the contacts of one group between the contact table and a text file, using the line rules
 * of GroupFile. Import reads the whole file before it touches the table, then appends all accepted
 * lines in one call. Export walks the current view and writes it in chunks. Both report through
 * ExchangeResult, with a count of contacts that holds even after a failure.
 */
#include "phonebook/GroupExchange.h"

#include "phonebook/GroupFile.h"
#include "tables/Dataset.h"
#include "tables/FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace phonebook {

namespace {

// The detail reads like "/tmp/a.txt": Permission denied, with the path in quotes. The error number
// comes in as an argument, so it is taken before any later call can change errno.
ExchangeResult ioFailure(const std::filesystem::path& file, int error, int contacts) {
    ExchangeResult result;
    result.failure = ExchangeResult::Failure::Io;
    result.detail.append(1, '"').append(file.string()).append("\": ").append(std::strerror(error));
    result.contacts = contacts;
    return result;
}

} // namespace

ExchangeResult importGroup(tables::Dataset& contacts, std::string_view group, const std::filesystem::path& file) {
    // Collected in full first, so a read error returns before anything has been stored.
    std::string bytes;
    {
        const tables::fileio::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid())
            return ioFailure(file, errno, 0);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                // A signal interrupted the read before any data came; it is simply tried again.
                if (errno == EINTR)
                    continue;
                return ioFailure(file, errno, 0);
            }
            if (n == 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The lines up to a bad number are appended together, in file order.
    ExchangeResult result;
    const int fields = contacts.fieldCount();
    const int cat = contacts.fieldIndex("CAT");
    const int name = contacts.fieldIndex("NAME");
    const int phone = contacts.fieldIndex("PHONE");
    const int oper = contacts.fieldIndex("OPER");
    std::vector<std::vector<std::string>> rows;
    forEachLine(bytes, [&](std::string_view line) {
        ContactLine contact = splitContactLine(line);
        auto number = phoneFieldText(contact.number);
        if (!number) {
            // Returning false ends the walk over the lines. The rows gathered so far are still
            // appended below, and the result carries both the failure and their count.
            result.failure = ExchangeResult::Failure::BadNumber;
            result.detail = std::move(contact.number);
            return false;
        }
        // One text for each field of the table, in the table's field order; fields not set here
        // stay empty.
        std::vector<std::string> row(static_cast<std::size_t>(fields));
        row[static_cast<std::size_t>(cat)] = std::string(group);
        row[static_cast<std::size_t>(name)] = std::move(contact.name);
        row[static_cast<std::size_t>(phone)] = std::move(*number);
        row[static_cast<std::size_t>(oper)] = std::move(contact.oper);
        rows.push_back(std::move(row));
        return true;
    });
    contacts.appendRecords(rows);
    result.contacts = static_cast<int>(rows.size());
    contacts.first();
    return result;
}

// Fills the pattern by hand instead of using it as a printf format, so a pattern with too many or
// too few "%s" does no harm. With "%s is wrong for %s", number "12a" and label "Phone" it gives
// "12a is wrong for Phone". A third "%s" is copied as it stands, and inserted values are not
// searched for "%s".
std::string badNumberMessage(std::string_view pattern, std::string_view number, std::string_view label) {
    std::string out;
    const std::string_view values[] = {number, label};
    std::size_t used = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (used < 2 && pattern.substr(i, 2) == "%s") {
            out.append(values[used++]);
            // Skips the "s"; the loop's own step skips the "%".
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

ExchangeResult exportGroup(tables::Dataset& contacts, const std::filesystem::path& file) {
    tables::fileio::Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid())
        return ioFailure(file, errno, 0);
    const int name = contacts.fieldIndex("NAME");
    const int phone = contacts.fieldIndex("PHONE");
    const int oper = contacts.fieldIndex("OPER");
    const int rows = contacts.visibleCount();
    std::string chunk;
    int written = 0;
    // Writes out the whole chunk and empties it. write() may take fewer bytes than offered, so
    // done moves on by what was taken until nothing is left. On false, errno still holds the
    // cause.
    auto flush = [&]() -> bool {
        std::size_t done = 0;
        while (done < chunk.size()) {
            const ssize_t n = ::write(out.get(), chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        chunk.clear();
        return true;
    };
    for (int row = 0; row < rows; ++row) {
        chunk += formatContactLine(contacts.fieldTextAt(row, name), contacts.fieldTextAt(row, phone),
                                   contacts.fieldTextAt(row, oper));
        // The last row flushes whatever is left. An empty view never enters the loop, and the file
        // is left empty with a count of 0.
        if (chunk.size() >= 65536 || row + 1 == rows) {
            if (!flush())
                return ioFailure(file, errno, written);
            // Moves on only after a flush, so a failure reports the contacts of the chunks written
            // in full and not those of the failed one.
            written = row + 1;
        }
    }
    // Some file systems report a write error only on closing, so success is not reported before
    // this.
    if (!out.close())
        return ioFailure(file, errno, written);
    contacts.last();
    ExchangeResult result;
    result.contacts = written;
    return result;
}

} // namespace phonebook
