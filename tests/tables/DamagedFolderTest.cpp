// Folders with one damaged file, the inputs of the folder fuzz target that once found a fault: what the check
// says about each, and what a write, the undo of a sort and an export then do.
#include "app/GroupCommand.h"
#include "fuzz/SeedFolder.h"
#include "phonebook/SortByField.h"
#include "tables/MessageRecord.h"
#include "tables/TableCheck.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Each test works in its own temporary folder, and cwd makes that folder the working one, so bare
// names such as "sent.DBF" and "phone.dbf" resolve to the files use() wrote. The member order
// matters: cwd is built from dir.path(), so dir must be declared first, and it is then also
// destroyed last.
class DamagedFolder : public ::testing::Test {
protected:
    void use(const char* input) {
        const std::string bytes = testutil::readFile(fs::path(QP_FOLDER_CORPUS) / input);
        fuzz::writeFolder(dir.path(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // Joins the check's findings, one per line, so a test can search them as one text. An empty
    // string means the check found nothing.
    std::string faults() const {
        std::string all;
        for (const std::string& f : tables::checkTables(dir.path()))
            all += f + "\n";
        return all;
    }
    std::vector<std::string> archivedTexts() const {
        tables::Dataset sent("sent.DBF");
        sent.open();
        std::vector<std::string> texts;
        for (sent.first(); !sent.eof(); sent.next())
            texts.push_back(sent.fieldText("MESSAGE"));
        return texts;
    }
    // Opens a Dataset of its own for each text, so three calls in a row are three separate opens,
    // each of which has to find the right place in the memo file afresh.
    void archive(const std::string& text) {
        tables::Dataset sent("sent.DBF");
        sent.open();
        sent.insert();
        tables::writeMessage(sent, {tables::Date{2026, 12, 25}, "10:00:00", "N", "5550000", "UMC   050", text, "a@b"});
        sent.post();
    }
    // What an export said, with its exit code.
    std::pair<int, std::string> exportFamily() {
        // The stream allocates the buffer, and text and length can be relied on only after a flush
        // or close. That is why fclose comes before the string is built, and why the buffer is
        // then released with free.
        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* err = ::open_memstream(&text, &length);
        const int code = runGroupCommand(false, "Family", (dir.path() / "family.txt").c_str(), err);
        std::fclose(err);
        std::string said(text, length);
        std::free(text);
        // The export's own output goes away so that a later comparison of the folder shows only
        // what happened to the other files. Removing a file that was never made is no error here.
        fs::remove(dir.path() / "family.txt");
        return {code, said};
    }

    testutil::TempDir dir;
    testutil::WorkingFolder cwd{dir.path()};
};

TEST_F(DamagedFolder, TheCheckNamesEachDamage) {
    const struct {
        const char* input;
        const char* fault;
    } cases[] = {
        {"sound-phone.dbf", ""},
        {"memo-next-free-at-the-last-block", "\"sent.dbt\": the next free block 4294967295 lies past the end"},
        {"memo-next-free-far-past-the-end", "\"sent.dbt\": the next free block 4194304 lies past the end"},
        {"memo-cut-inside-its-last-text", "the text at block 4 runs to the end of the file without its end mark"},
        {"phone-name-renamed", "\"phone.dbf\": its field NAME is not the one the program needs there"},
        {"operator-field-3-renamed", "\"operator.DBF\": its field POST is not"},
        {"sound-sort-journal", "\"phone.dbf.sort\": a sort was cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        use(c.input);
        const std::string found = faults();
        // A sound folder needs an exact comparison, because searching for an empty text succeeds
        // in any string and would hide every finding.
        if (*c.fault == '\0')
            EXPECT_EQ(found, "");
        else
            EXPECT_NE(found.find(c.fault), std::string::npos) << found;
    }
}

// A write mends the header from the file's size and puts its text just past the last one; a text cut before
// its end mark gets one, so it reads after the write as it read before.
TEST_F(DamagedFolder, AWriteNeitherLeapsAheadNorRunsOnIntoAnotherText) {
    for (const char* input :
         {"memo-next-free-at-the-last-block", "memo-next-free-far-past-the-end", "memo-cut-inside-its-last-text"}) {
        SCOPED_TRACE(input);
        use(input);
        // Read while the damage is still there, so the cut text counts in the form it had before
        // any write.
        const std::vector<std::string> before = archivedTexts();
        const auto size = fs::file_size(dir.path() / "sent.dbt");
        for (const char* text : {"first", "second", "third"})
            archive(text);
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), {"first", "second", "third"});
        EXPECT_EQ(archivedTexts(), expected);
        // Room for one 512-byte block per short text and one to spare. Following the header's
        // 4194304 instead would put the text 2 GiB into the file.
        EXPECT_LE(fs::file_size(dir.path() / "sent.dbt"), size + 4 * 512);
        EXPECT_EQ(faults().find("sent.dbt\": the next free"), std::string::npos) << faults();
    }
}

TEST_F(DamagedFolder, AJournalThatDoesNotFitIsSetAsideBeforeAnythingIsWritten) {
    use("sort-journal-with-a-bad-number");
    // Kept to compare byte for byte after the undo: the bad number must be noticed before the
    // first record is put back, not halfway through.
    const std::string phone = testutil::readFile(dir.path() / "phone.dbf");
    const auto notice = phonebook::undoSortCutShort("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->textKey(), "SortJournalBad");
    EXPECT_EQ(notice->textArgs(), (std::vector<std::string>{"phone.dbf.sort", "phone.dbf.sort.bad"}));
    EXPECT_EQ(testutil::readFile(dir.path() / "phone.dbf"), phone) << "no record was touched";
    EXPECT_FALSE(fs::exists(dir.path() / "phone.dbf.sort"));
    EXPECT_NE(faults().find("\"phone.dbf.sort.bad\": the journal of a sort cut short did not fit"), std::string::npos);
    // The first call moved the journal to the .bad name, so the second finds nothing to undo and
    // gives no notice.
    EXPECT_FALSE(phonebook::undoSortCutShort("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"}))
        << "the next writer goes on";
}

TEST_F(DamagedFolder, AnExportWritesNothing) {
    const struct {
        const char* input;
        bool cut; // the last contact cut in half, as a power cut during an append leaves it
        int code;
        const char* said;
    } cases[] = {
        {"sound-phone.dbf", false, 0, ""},
        {"sound-phone.dbf", true, 0, ""},
        {"phone-name-renamed-index-flag-off", false, 1, "NAME"},
        {"phone-header-length-ffff", false, 1, "phone.dbf"},
        {"sound-sort-journal", false, 1, "phone.dbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.cut ? ", cut" : ""));
        use(c.input);
        if (c.cut) {
            const std::string phone = testutil::readFile(dir.path() / "phone.dbf");
            // Goes through unsigned char, since a plain char of 0x80 or more may be negative and
            // would turn into a huge size.
            const auto byte = [&](std::size_t at) {
                return static_cast<std::size_t>(static_cast<unsigned char>(phone[at]));
            };
            const std::size_t recordLength = byte(10) | byte(11) << 8;
            ASSERT_GT(byte(4), 1u) << "contacts to cut";
            // Drops the end byte and half of the last record: with a record length of 100, 51
            // bytes go. The header is left alone, so it still counts the record that is now
            // incomplete.
            testutil::writeFile(dir.path() / "phone.dbf", phone.substr(0, phone.size() - 1 - recordLength / 2));
        }
        // Taken after the cut, so the cut case also shows that an export leaves the short tail as
        // it is, where an ordinary open would mend it.
        const auto before = fuzz::filesOf(dir.path());
        const auto [code, said] = exportFamily();
        EXPECT_EQ(code, c.code);
        // An empty expected text matches whatever was said, so the successful cases are judged by
        // the exit code and the untouched files.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_TRUE(fuzz::filesOf(dir.path()) == before);
    }
}

} // namespace
