// Import and export of a group over real table files.
#include "phonebook/GroupExchange.h"

#include "PhoneBookTables.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Failure = phonebook::ExchangeResult::Failure;
using testutil::readFile;
using testutil::writeFile;

// Adds nothing to its base; it only gives these tests a suite name of their own.
class GroupExchange : public PhoneBookTables {};

TEST_F(GroupExchange, ExportThenImportIntoAnotherGroupGivesTheSameContacts) {
    addGroup("Friends");
    addGroup("Empty");
    selectGroup("Friends");
    addContact(contacts, "Friends", "Anna", "123", "OperatorA");
    // The operator holds a comma. It survives the round trip because only the first two commas of
    // a line separate fields.
    addContact(contacts, "Friends", "Boris", "-456", "OperatorB, prepaid");
    // A contact with all fields empty is still written, as a line of two commas, and is read back
    // as a contact.
    addContact(contacts, "Friends", "", "", "");
    addContact(contacts, "Friends", tabletest::ansi("Ёлка"), "2147483647", tabletest::ansi("Киевстар   067"));

    const auto out = phonebook::exportGroup(contacts, dir_ / "friends.txt");
    ASSERT_TRUE(out.ok()) << out.detail;
    EXPECT_EQ(out.contacts, 4);
    // Rows count from 0, so after the export the table stands on the fourth contact; after the
    // import below it stands on the first.
    EXPECT_EQ(contacts.visibleRow(), 3);
    // The fields are written without quotes, even where one holds a comma, and each line ends in
    // CR LF.
    EXPECT_EQ(readFile(dir_ / "friends.txt"), "Anna,123,OperatorA\r\nBoris,-456,OperatorB, prepaid\r\n,,\r\n" +
                                                  tabletest::ansi("Ёлка,2147483647,Киевстар   067\r\n"));

    selectGroup("Empty");
    const auto in = phonebook::importGroup(contacts, "Empty", dir_ / "friends.txt");
    ASSERT_TRUE(in.ok()) << in.detail;
    EXPECT_EQ(in.contacts, 4);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Anna,123,OperatorA", "Boris,-456,OperatorB, prepaid", ",,",
                                                 tabletest::ansi("Ёлка,2147483647,Киевстар   067")}));
    EXPECT_EQ(contacts.visibleRow(), 0);
    // The tables are closed before the checks below read their files from disk.
    contacts.close();
    groups.close();
    EXPECT_EQ(tabletest::check(dir_.path()).exitCode, 0) << tabletest::check(dir_.path()).output;
    const auto read = tabletest::dbfread(dir_ / "phone.dbf");
    // One heading line and eight contacts. Entries 1 to 4 are the exported group and 5 to 8 the
    // imported one, so entry 7 is the contact whose fields are all empty.
    ASSERT_EQ(read.size(), 9u) << read.front();
    EXPECT_EQ(read[5], "Empty|Anna|123|OperatorA");
    EXPECT_EQ(read[7], "Empty||<none>|"); // a contact without a number stays without one
}

TEST_F(GroupExchange, ImportTakesTheFieldsAsTheyComeAndCutsLongOnes) {
    addGroup("G");
    selectGroup("G");
    // A line without a comma fills only the operator. The number loses its leading space or zero,
    // the blank line becomes an empty contact, and the last line needs no line end. Its name of 60
    // letters is cut to 50 and its operator of 40 to 30.
    writeFile(dir_ / "in.txt", "Ivan\nIvan,OperatorA\r\nIvan, 123,OperatorA\r\nIvan,0123,X\r\n\r\n" +
                                   std::string(60, 'n') + ",1," + std::string(40, 'o'));
    const auto in = phonebook::importGroup(contacts, "G", dir_ / "in.txt");
    ASSERT_TRUE(in.ok()) << in.detail;
    EXPECT_EQ(shown(), (std::vector<std::string>{",,Ivan", "Ivan,,OperatorA", "Ivan,123,OperatorA", "Ivan,123,X", ",,",
                                                 std::string(50, 'n') + ",1," + std::string(30, 'o')}));
    // Importing again adds every contact again.
    EXPECT_TRUE(phonebook::importGroup(contacts, "G", dir_ / "in.txt").ok());
    // Six lines imported twice; duplicates are not merged.
    EXPECT_EQ(contacts.visibleCount(), 12);
}

TEST_F(GroupExchange, ALargeImportKeepsTheIndexAndTheOtherGroupsIntact) {
    addGroup("Big");
    addGroup("Small");
    selectGroup("Small");
    // This contact goes in before the import and another after it, so the check of the small group
    // covers both sides of the bulk change.
    addContact(contacts, "Small", "Before");
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "Name " + std::to_string(i) + "," + std::to_string(i) + ",Op\r\n";
    writeFile(dir_ / "big.txt", lines);
    selectGroup("Big");
    const auto in = phonebook::importGroup(contacts, "Big", dir_ / "big.txt");
    ASSERT_TRUE(in.ok()) << in.detail;
    EXPECT_EQ(in.contacts, 1000);
    EXPECT_EQ(contacts.visibleCount(), 1000);
    // Field 1 is the name, and the last row holds the last line of the file, so the order was
    // kept.
    EXPECT_EQ(contacts.fieldTextAt(999, 1), "Name 999");
    addContact(contacts, "Small", "After"); // the index takes single changes again afterwards
    selectGroup("Small");
    EXPECT_EQ(shown(), (std::vector<std::string>{"Before,5551234,UMC   050", "After,5551234,UMC   050"}));
    contacts.close();
    groups.close();
    const auto check = tabletest::check(dir_.path());
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The heading line, 1000 imported contacts and the two of the small group.
    EXPECT_EQ(tabletest::dbfread(dir_ / "phone.dbf").size(), 1003u);
}

TEST_F(GroupExchange, ABadNumberStopsTheImportAndKeepsTheLinesBefore) {
    addGroup("G");
    selectGroup("G");
    // A trailing space, a value beyond 32 bits and an exponent are each refused, and the text
    // comes back unchanged in detail, with the space still in it.
    for (const char* bad : {"123 ", "9999999999", "1e5"}) {
        SCOPED_TRACE(bad);
        // The bad number stands between two good lines, so the test sees both that the line before
        // is kept and that the line after is not read in.
        writeFile(dir_ / "in.txt", std::string("Anna,1,A\r\nIvan,") + bad + ",A\r\nBoris,2,B\r\n");
        const auto in = phonebook::importGroup(contacts, "G", dir_ / "in.txt");
        EXPECT_EQ(in.failure, Failure::BadNumber);
        EXPECT_EQ(in.detail, bad);
        EXPECT_EQ(in.contacts, 1);
    }
    // One contact from each of the three rounds: a failed import is not rolled back, and neither
    // Ivan nor Boris gets in.
    EXPECT_EQ(shown(), (std::vector<std::string>{"Anna,1,A", "Anna,1,A", "Anna,1,A"}));
    contacts.close();
    EXPECT_EQ(tabletest::check(dir_.path()).exitCode, 0);
}

TEST(GroupExchangeMessage, NamesTheNumberAndTheField) {
    // The number itself contains %s. It must be copied as it is, and the field name must go to the
    // placeholder of the format, not to the one inside the number.
    EXPECT_EQ(phonebook::badNumberMessage("'%s' is not a valid integer value for field '%s'", "12 %s", "Phone"),
              "'12 %s' is not a valid integer value for field 'Phone'");
    // A format with a single placeholder takes the number and leaves the field name out.
    EXPECT_EQ(phonebook::badNumberMessage("%s", "1", "x"), "1");
}

TEST_F(GroupExchange, FilesThatCannotBeOpenedSayWhy) {
    addGroup("G");
    selectGroup("G");
    const auto missing = phonebook::importGroup(contacts, "G", dir_ / "none.txt");
    EXPECT_EQ(missing.failure, Failure::Io);
    EXPECT_NE(missing.detail.find("No such file"), std::string::npos) << missing.detail;

    addContact(contacts, "G", "Anna");
    // The parent folders do not exist and the export does not create them; the message has to name
    // the file.
    const auto folder = phonebook::exportGroup(contacts, dir_ / "no" / "such" / "folder.txt");
    EXPECT_EQ(folder.failure, Failure::Io);
    EXPECT_NE(folder.detail.find("folder.txt"), std::string::npos) << folder.detail;
}

TEST_F(GroupExchange, ExportEmptiesAnExistingFile) {
    addGroup("G");
    selectGroup("G");
    addContact(contacts, "G", "Anna", "1", "A");
    // The old content is far longer than the ten bytes of the new line, so anything left of it
    // would show.
    writeFile(dir_ / "out.txt", std::string(1000, 'x'));
    ASSERT_TRUE(phonebook::exportGroup(contacts, dir_ / "out.txt").ok());
    EXPECT_EQ(readFile(dir_ / "out.txt"), "Anna,1,A\r\n");
}

// A disk that fills up during the export fails it, saying why; nothing claims the contacts were written.
// /dev/full refuses the first byte; a small file system takes part of the first block of lines and then no more.
TEST_F(GroupExchange, AnExportOntoAFullDiskFails) {
    addGroup("G");
    selectGroup("G");
    std::vector<std::vector<std::string>> rows;
    // Each line takes at least 35 bytes, so 3000 of them come to more than 100,000, far above the
    // 8 KiB of the small file system.
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"G", "Contact number " + std::to_string(i), std::to_string(5550000 + i), "Operator"});
    contacts.appendRecords(rows);
    // The count must be 0 even when part of the lines reached the disk.
    auto expectFailure = [](const phonebook::ExchangeResult& r, const std::string& file) {
        EXPECT_EQ(r.failure, Failure::Io);
        EXPECT_NE(r.detail.find(file), std::string::npos) << r.detail;
        EXPECT_NE(r.detail.find("No space left"), std::string::npos) << r.detail;
        EXPECT_EQ(r.contacts, 0);
    };
    expectFailure(phonebook::exportGroup(contacts, "/dev/full"), "/dev/full");

    // An 8 KiB file system of its own, in a mount namespace of a child process, which says what it saw.
    const std::filesystem::path small = dir_ / "small";
    std::filesystem::create_directory(small);
    const pid_t child = fork();
    // The child always leaves through _exit, so it never returns into the test runner or runs the
    // fixture's clean-up on the folder it shares with the parent. Its exit code is the answer: 77
    // for no mount, 0 for the expected failure, 1 for anything else.
    if (child == 0) {
        // Marking all mounts private keeps the small file system from spreading to the parent's
        // namespace. The order matters: first the own namespace, then private, then the mount.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0)
            _exit(77);
        const auto r = phonebook::exportGroup(contacts, small / "out.txt");
        // A file size above zero shows that some bytes were written before the disk was full,
        // which /dev/full cannot show.
        const bool sawFull = r.failure == Failure::Io && r.detail.find("No space left") != std::string::npos &&
                             r.contacts == 0 && std::filesystem::file_size(small / "out.txt") > 0;
        _exit(sawFull ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code means something only if the child ended by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no file system of our own can be mounted here; /dev/full was checked";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the export onto the small file system did not fail as it should";
}

} // namespace
