// A whole data folder with one damaged file, through what the program does with it: the check, an export of a
// group (which must write nothing), the phone book opened as its window opens it (a sort cut short put back
// first), a send (every waiting message archived and taken out of the outbox) and an import of a group.
// Where the check found the folder sound, every write must work and leave it sound, the archive must hold
// its old records as they were and the new ones as written; whatever the check said, no memo file may grow
// by more than the texts written, and no internal error and no control character of a damaged file may reach
// the user.
// Input: the file's number in fuzz::folderFiles(), then its bytes (see SeedFolder.h).
#include "FuzzInput.h"
#include "SeedFolder.h"

#include "app/GroupCommand.h"
#include "phonebook/GroupFile.h"
#include "phonebook/GroupRepair.h"
#include "phonebook/SortByField.h"
#include "tables/MessageRecord.h"
#include "tables/TableCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a stream of this process took in.
class Caught {
public:
    Caught() : stream_(::open_memstream(&text_, &length_)) {}
    ~Caught() {
        if (stream_)
            std::fclose(stream_);
        std::free(text_);
    }
    std::FILE* stream() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(text_, length_);
    }

private:
    char* text_ = nullptr;
    std::size_t length_ = 0;
    std::FILE* stream_;
};

// Runs a group command with its messages and its report caught; an internal error's text must not be among them.
int groupCommand(bool import, const char* group, const fs::path& file) {
    Caught err, out;
    const int code = runGroupCommand(import, group, file.c_str(), err.stream(), out.stream());
    const std::string said = err.text() + out.text();
    fuzz::requireShowable(said, "what a group command said", true);
    // The runtime's own texts, each longer than a field name a damaged header could spell out.
    for (const char* internal : {"_M_range_check", "basic_string::", "_M_default_append", "_M_realloc_insert",
                                 "std::bad_alloc", "stoi: no conversion", "stoi: out of range"})
        if (said.find(internal) != std::string::npos)
            fuzz::fail(("an internal error reached the user: " + said).c_str());
    return code;
}

std::vector<tables::MessageRecord> messagesOf(tables::Dataset& table) {
    std::vector<tables::MessageRecord> out;
    for (table.first(); !table.eof(); table.next())
        out.push_back(tables::readMessage(table));
    return out;
}

std::uint64_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// Every waiting message archived and taken out of the outbox, as a send does; the messages archived.
std::vector<tables::MessageRecord> send(std::vector<tables::MessageRecord>& archiveBefore, bool sound) {
    std::vector<tables::MessageRecord> archived;
    try {
        tables::Dataset outbox("mesoff.DBF"), sent("sent.DBF");
        outbox.open();
        sent.open();
        archiveBefore = messagesOf(sent);
        std::vector<int> recnos;
        for (outbox.first(); !outbox.eof(); outbox.next()) {
            const tables::MessageRecord m = tables::readMessage(outbox);
            recnos.push_back(outbox.recordNumber());
            sent.insert();
            tables::writeMessage(sent, m);
            sent.post();
            archived.push_back(m);
        }
        for (const int recno : recnos) {
            outbox.setRecordNumber(recno);
            outbox.deleteRecord();
        }
    } catch (const tables::TableError& e) {
        fuzz::requireShowable(e.what(), "a send's error");
        if (sound)
            fuzz::fail((std::string("a send on a folder the check found sound failed: ") + e.what()).c_str());
    }
    return archived;
}

void requireSound(const fs::path& dir, const char* after) {
    const auto faults = tables::checkTables(dir);
    if (!faults.empty())
        fuzz::fail(
            (std::string("the check found a sound folder damaged after ") + after + ": " + faults.front()).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz::soundFolder();
    fuzz::clear();
    const fs::path& dir = fuzz::scratchFolder();
    static const bool inFolder = ::chdir(dir.c_str()) == 0;
    if (!inFolder)
        std::abort();
    fuzz::writeFolder(dir, data, size);
    const std::vector<std::string> faults = tables::checkTables(dir);
    for (const std::string& fault : faults)
        fuzz::requireShowable(fault, "a fault the check found");
    const bool sound = faults.empty();

    const auto before = fuzz::filesOf(dir);
    groupCommand(false, "Family", dir.parent_path() / (dir.filename().string() + "-export.txt"));
    fs::remove(dir.parent_path() / (dir.filename().string() + "-export.txt"));
    if (fuzz::filesOf(dir) != before)
        fuzz::fail("an export wrote to the folder");

    try {
        for (const char* table : {"categ.dbf", "phone.dbf"})
            (void)phonebook::undoSortCutShort(table, std::string(table) == "phone.dbf"
                                                         ? tables::DatasetOptions{false, "phone.MDX", "CAT"}
                                                         : tables::DatasetOptions{});
        tables::Dataset groups("categ.dbf");
        tables::Dataset contacts("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
        groups.open();
        contacts.open();
        phonebook::restoreMissingGroups(groups, contacts);
        contacts.setMaster(&groups, "CAT");
        for (groups.first(); !groups.eof(); groups.next())
            for (contacts.first(); !contacts.eof(); contacts.next())
                (void)contacts.fieldText("NAME");
    } catch (const tables::TableError& e) {
        fuzz::requireShowable(e.what(), "the phone book's error");
        if (sound)
            fuzz::fail((std::string("the phone book of a sound folder does not open: ") + e.what()).c_str());
    }

    const std::uint64_t memoBefore = sizeOf(dir / "sent.dbt");
    std::vector<tables::MessageRecord> archiveBefore;
    const std::vector<tables::MessageRecord> archived = send(archiveBefore, sound);
    std::uint64_t written = 0;
    for (const auto& m : archived)
        written += m.message.size() + 2 * 512;
    if (sizeOf(dir / "sent.dbt") > memoBefore + written + 512)
        fuzz::fail("a send grew the archive's memo file past the texts it wrote");
    if (sound) {
        tables::Dataset sent("sent.DBF");
        sent.open();
        std::vector<tables::MessageRecord> expected = archiveBefore;
        expected.insert(expected.end(), archived.begin(), archived.end());
        if (messagesOf(sent) != expected)
            fuzz::fail("a send changed a record of the archive it did not write");
        requireSound(dir, "a send");
    }

    const fs::path groupFile = dir.parent_path() / (dir.filename().string() + "-import.txt");
    fuzz::writeFile(groupFile, phonebook::formatContactLine("Mykola", "5553001", "UMC   050") +
                                   phonebook::formatContactLine("Oksana", "5553002", "Kyivstar   067"));
    const int imported = groupCommand(true, "Friends", groupFile);
    fs::remove(groupFile);
    if (sound) {
        if (imported != 0)
            fuzz::fail("an import into a sound folder failed");
        requireSound(dir, "an import");
    }
    return 0;
}
