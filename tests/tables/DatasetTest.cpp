/*
 * Runs Dataset on real table files in a temporary folder and compares three views of the result:
 * what the cursor shows, what the raw bytes are and what dbfread makes of the file. Values go in
 * between insert() or edit() and post(), while cancel() drops them and a move posts them first.
 * Deleted records keep their number in the file but are skipped by the cursor. Where two Datasets
 * open the same table they share the file, so locks and appends have to pass from one to the
 * other. The master and detail tests add a second link, in which one cursor's position decides
 * what the other shows.
 */
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "text/OemCodepage.h"
#include "util/TempDir.h"
#include "util/Unprivileged.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tables;
using namespace tabletest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class DatasetTest : public TableFolder {};

TEST_F(DatasetTest, TableNamesMatchWithoutRegardToLetterCase) {
    // On a file system that tells letter case apart, the names asked for below no longer exist as
    // spelled, so open() has to search the folder for them. The memo file is renamed too, because
    // it is found from the table's name.
    std::filesystem::rename(dir_ / "operator.DBF", dir_ / "OPERATOR.DBF");
    std::filesystem::rename(dir_ / "mesoff.dbt", dir_ / "MESOFF.DBT");
    Dataset oper("operator.DBF", operatorOptions());
    oper.open();
    addRecord(oper, {{"OPER", "UMC"}, {"PRED", "050"}, {"POST", "@sms.example.net"}});
    EXPECT_EQ(oper.fieldText("oper"), "UMC");

    Dataset out("MesOff.dbf");
    out.open();
    addRecord(out, {{"MESSAGE", "hello"}});
    out.close();
    out.open();
    out.first();
    EXPECT_EQ(out.fieldText("MESSAGE"), "hello");
    // Shows that the open used the renamed file and did not create a second one under the
    // requested spelling.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "operator.DBF"));
}

TEST_F(DatasetTest, OpeningAMissingTableNamesTheFile) {
    Dataset t("nothere.dbf");
    try {
        t.open();
        // FAIL() records the failure and returns from the test. It throws nothing, so the catch
        // below cannot swallow it.
        FAIL();
    } catch (const TableError& e) {
        EXPECT_THAT(e.what(), HasSubstr("nothere.dbf"));
        EXPECT_FALSE(e.accessDenied());
    }
    EXPECT_FALSE(t.isOpen());
}

TEST_F(DatasetTest, UnreadableTableIsAccessDenied) {
    // Permission bits do not hold root back, so the result depends on the user the test runs as.
    if (testutil::ranAsNobody())
        return;
    // Reading stays allowed and only writing is taken away, so the refusal shows that an open with
    // default options asks for both.
    std::filesystem::permissions(dir_ / "operator.DBF", std::filesystem::perms::owner_read);
    Dataset t("operator.DBF");
    try {
        t.open();
        FAIL();
    } catch (const TableError& e) {
        EXPECT_TRUE(e.accessDenied());
    }
}

// Text that is too long is shortened, not refused: PRED keeps 10 of 12 digits and NAME 50 of 60
// letters. The cursor and the file must agree on the shortened value.
TEST_F(DatasetTest, TextIsCutToTheFieldWidth) {
    Dataset oper("operator.DBF", operatorOptions());
    oper.open();
    addRecord(oper, {{"OPER", "Op"}, {"PRED", "123456789012"}});
    EXPECT_EQ(oper.fieldText("PRED"), "1234567890");

    Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    const std::string name60(60, 'n');
    addContact(phone, "Work", name60);
    EXPECT_EQ(phone.fieldText("NAME"), std::string(50, 'n'));
    phone.close();
    oper.close();
    EXPECT_THAT(dbfread(dir_ / "phone.dbf")[1], HasSubstr("|" + std::string(50, 'n') + "|"));
    EXPECT_THAT(dbfread(dir_ / "operator.DBF", "cp866")[1], HasSubstr("|1234567890|"));
}

TEST_F(DatasetTest, NumbersAreThirtyTwoBitIntegers) {
    Dataset out("mesoff.DBF");
    out.open();
    struct Case {
        std::string text;
        std::string stored;
    };
    // The text is parsed and written anew, so a leading zero is lost: 0501234567 comes back as
    // 501234567. Both ends of the 32-bit range fit, and an empty text stays empty instead of
    // becoming 0.
    for (const Case& c : {Case{"0501234567", "501234567"}, Case{"-2147483648", "-2147483648"},
                          Case{"2147483647", "2147483647"}, Case{"7", "7"}, Case{"", ""}}) {
        addRecord(out, {{"NOMB", c.text}});
        EXPECT_EQ(out.fieldText("nomb"), c.stored) << c.text;
    }
    // One insert stays open through all the refusals: a rejected value throws but does not end the
    // editing. The cancel afterwards drops the record, which leaves the count at the five posted
    // above.
    out.insert();
    // The first value is one past the largest 32-bit integer. The others show that the whole text
    // must be a decimal number, with no tail, fraction or hex prefix.
    for (const std::string bad : {"2147483648", "12a", "1.5", "abc", "-", "0x10"}) {
        try {
            out.setFieldText("NOMB", bad);
            ADD_FAILURE() << bad;
        } catch (const TableError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + bad + "' is not a valid integer value for field 'NOMB'");
        }
    }
    out.cancel();
    EXPECT_EQ(out.recordCount(), 5);
    out.close();
    const auto rows = dbfread(dir_ / "mesoff.DBF");
    ASSERT_EQ(rows.size(), 6u) << rows[0];
    EXPECT_THAT(rows[1], HasSubstr("|501234567|"));
    EXPECT_THAT(rows[2], HasSubstr("|-2147483648|"));
}

TEST_F(DatasetTest, OperatorNamesAreStoredAsOemBytes) {
    const std::string name = ansi("Пример Київстар ёЁ");
    Dataset oper("operator.DBF", operatorOptions());
    oper.open();
    addRecord(oper, {{"OPER", name}, {"PRED", "067"}});
    oper.close();
    EXPECT_THAT(dbfread(dir_ / "operator.DBF", "cp866")[1], HasSubstr("Пример Київстар ёЁ|067"));
    oper.open();
    oper.first();
    EXPECT_EQ(oper.fieldText("OPER"), name);
    // Raw bytes: the first letter is 866's П (0x8F), not windows-1251's (0xCF).
    const std::string raw = testutil::readFile(dir_ / "operator.DBF");
    EXPECT_NE(raw.find("\x8F\xE0\xA8\xAC\xA5\xE0"), std::string::npos);
}

TEST(OemCodepage, EveryByteSurvivesTheRoundTrip) {
    // Getting all 256 bytes back means that no two of them share an OEM byte, so even characters
    // that only one of the two code pages has are not lost.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(codepage::oem::toAnsi(codepage::oem::toOem(c)), c) << b;
        // Control characters and the space keep their codes, so the padding of a field is the same
        // in both code pages.
        if (b <= 32) {
            EXPECT_EQ(codepage::oem::toOem(c), c) << b;
        }
    }
    EXPECT_EQ(codepage::oem::toOem(ansi("АЯаяЁё№")), "\x80\x9F\xA0\xEF\xF0\xF1\xFC");
}

// Unlike operator.DBF, this table gets no conversion: the windows-1251 bytes are found in the file
// just as they were given.
TEST_F(DatasetTest, ContactNamesAreStoredAsWindows1251Bytes) {
    Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    addContact(phone, ansi("Работа"), ansi("Іван Петренко"));
    phone.close();
    EXPECT_THAT(dbfread(dir_ / "phone.dbf")[1], HasSubstr("Работа|Іван Петренко|5551234|UMC   050"));
    EXPECT_NE(testutil::readFile(dir_ / "phone.dbf").find(ansi("Іван")), std::string::npos);
}

TEST_F(DatasetTest, DeletedRecordsAreNeverSeen) {
    Dataset cat("categ.dbf");
    cat.open();
    for (const char* name : {"A", "B", "C", "D", "E"})
        addRecord(cat, {{"CAT", name}});
    cat.first();
    cat.next(); // B
    cat.deleteRecord();
    cat.last(); // E
    cat.deleteRecord();
    EXPECT_THAT(column(cat, "CAT"), ElementsAre("A", "C", "D"));
    EXPECT_EQ(cat.visibleCount(), 3);
    // Deleting only marks a record: B and E still count among the five in the file, while three
    // are visible.
    EXPECT_EQ(cat.recordCount(), 5);
    std::vector<std::string> backwards;
    // bof() has to turn true only when prior() finds nothing before A. If it were already true on
    // A, the loop would lose that name.
    for (cat.last(); !cat.bof(); cat.prior())
        backwards.push_back(cat.fieldText("CAT"));
    EXPECT_THAT(backwards, ElementsAre("D", "C", "A"));
    cat.close();
    cat.open();
    EXPECT_THAT(column(cat, "CAT"), ElementsAre("A", "C", "D"));
    cat.first();
    // Record 2 is the deleted B, so the request is ignored and the cursor stays on record 1.
    cat.setRecordNumber(2);
    EXPECT_EQ(cat.recordNumber(), 1) << "a deleted record cannot become current";
    EXPECT_THAT(dbfread(dir_ / "categ.dbf"), ElementsAre("CAT:C:30", "A", "C", "D"));
}

TEST_F(DatasetTest, DeleteMakesTheNextRecordCurrentThenThePreviousThenEof) {
    Dataset cat("categ.dbf");
    cat.open();
    for (const char* name : {"A", "B", "C"})
        addRecord(cat, {{"CAT", name}});
    cat.first();
    cat.next();
    cat.deleteRecord();
    EXPECT_EQ(cat.fieldText("CAT"), "C");
    EXPECT_FALSE(cat.eof());
    // C was the last record, so there is no next one and the cursor falls back to A. Deleting A
    // then leaves nothing on either side, which gives eof.
    cat.deleteRecord();
    EXPECT_EQ(cat.fieldText("CAT"), "A");
    EXPECT_FALSE(cat.eof());
    cat.deleteRecord();
    EXPECT_TRUE(cat.eof());
    EXPECT_TRUE(cat.isEmpty());
    EXPECT_EQ(cat.fieldText("CAT"), "");
    cat.first();
    EXPECT_TRUE(cat.eof());
    EXPECT_THROW(cat.deleteRecord(), TableError);
}

TEST_F(DatasetTest, PostOfAnInsertAppendsAndMakesItCurrent) {
    Dataset cat("categ.dbf");
    cat.open();
    cat.first();
    EXPECT_TRUE(cat.eof());
    EXPECT_TRUE(cat.bof());
    for (const char* name : {"A", "B", "C"})
        addRecord(cat, {{"CAT", name}});
    cat.first();
    // The cursor stands on A, yet the new record goes to the end of the file as number 4 and the
    // cursor moves there.
    addRecord(cat, {{"CAT", "D"}});
    EXPECT_EQ(cat.recordNumber(), 4);
    EXPECT_EQ(cat.fieldText("CAT"), "D");
    cat.setRecordNumber(2);
    EXPECT_EQ(cat.fieldText("CAT"), "B");
    cat.edit();
    cat.setFieldText("CAT", "B2");
    cat.next(); // moving posts the edit first
    EXPECT_FALSE(cat.isEditing());
    EXPECT_EQ(cat.fieldText("CAT"), "C");
    EXPECT_THAT(column(cat, "CAT"), ElementsAre("A", "B2", "C", "D"));
    cat.setRecordNumber(1);
    cat.edit();
    cat.setFieldText("CAT", "changed");
    cat.cancel();
    EXPECT_EQ(cat.fieldText("CAT"), "A");
    EXPECT_THROW(cat.setFieldText("CAT", "x"), TableError) << "not being edited";
}

// Both Datasets live in one process, so the lock has to hold between objects. Plain fcntl record
// locks belong to the process and would not conflict here.
TEST_F(DatasetTest, EditLocksTheRecordUntilPost) {
    Dataset mine("categ.dbf");
    Dataset theirs("categ.dbf");
    mine.open();
    addRecord(mine, {{"CAT", "A"}});
    addRecord(mine, {{"CAT", "B"}});
    theirs.open();
    mine.first();
    mine.edit();
    mine.setFieldText("CAT", "mine");
    theirs.first();
    try {
        theirs.edit();
        FAIL() << "a locked record was given out twice";
    } catch (const TableError& e) {
        EXPECT_THAT(e.what(), HasSubstr("locked"));
        EXPECT_THAT(e.what(), HasSubstr("categ.dbf"));
    }
    EXPECT_FALSE(theirs.isEditing());
    theirs.next();
    theirs.edit(); // another record is free
    theirs.cancel();
    mine.post();
    theirs.first();
    theirs.edit();
    EXPECT_EQ(theirs.fieldText("CAT"), "mine") << "edit starts from the record on disk";
    theirs.cancel();
}

TEST_F(DatasetTest, MemoAndDateFieldsRoundTrip) {
    Dataset out("mesoff.DBF");
    out.open();
    // 1513 bytes in windows-1251, more than two 512-byte memo blocks, so writing and reading have
    // to carry on across block borders.
    const std::string longText = ansi(std::string("Довгий текст ") + std::string(1500, 'x'));
    out.insert();
    out.setFieldDate("DATE", Date{2026, 12, 22});
    out.setFieldText("TIME", "14:05:33xx");
    out.setFieldText("NOMB", "0671234567");
    out.setFieldText("MESSAGE", longText);
    out.post();
    addRecord(out, {{"DATE", "01.02.2027"}, {"MESSAGE", "second"}});
    out.first();
    EXPECT_EQ(out.fieldDate("DATE"), (Date{2026, 12, 22}));
    EXPECT_EQ(out.fieldText("DATE"), "22.12.2026");
    EXPECT_EQ(out.fieldText("TIME"), "14:05:33");
    EXPECT_EQ(out.fieldText(messagefield::MESSAGE), longText);
    out.edit();
    // The new text is far shorter than the old one, so it must end where it should and not run on
    // into what is left of the 1513 bytes.
    out.setFieldText("MESSAGE", "edited");
    out.post();
    out.close();
    out.open();
    EXPECT_THAT(column(out, "MESSAGE"), ElementsAre("edited", "second"));
    const auto rows = dbfread(dir_ / "mesoff.DBF");
    ASSERT_EQ(rows.size(), 3u) << rows[0];
    EXPECT_EQ(rows[1], "2026-12-22|14:05:33||671234567||edited|");
    EXPECT_EQ(rows[2], "2027-02-01|||<none>||second|");
}

// Links phone to cat through CAT, so phone shows only the contacts of the category cat stands on.
// The contacts are records 1 to 5 in the order added, which the expected lists rely on. phone
// keeps a pointer to cat, so cat is declared first and outlives it.
class MasterDetailTest : public TableFolder {
protected:
    void SetUp() override {
        cat.open();
        phone.open();
        addContact(phone, "Work", "w1");
        addContact(phone, "Home", "h1");
        addContact(phone, "Work", "w2");
        addContact(phone, "Home", "h2");
        addContact(phone, "Other", "o1");
        addRecord(cat, {{"CAT", "Work"}});
        addRecord(cat, {{"CAT", "Home"}});
        // Set only after all records are in, so no group limits the contacts while they are added.
        // cat now stands on Home, the last category added.
        phone.setMaster(&cat, "CAT");
    }
    Dataset cat{"categ.dbf"};
    Dataset phone{"phone.dbf", phoneOptions()};
};

TEST_F(MasterDetailTest, DetailShowsTheMastersGroupInTagOrder) {
    cat.first();
    EXPECT_THAT(column(phone, "NAME"), ElementsAre("w1", "w2"));
    // Only the master moves; the detail has to follow without a call of its own.
    cat.next();
    EXPECT_THAT(column(phone, "NAME"), ElementsAre("h1", "h2"));
    EXPECT_EQ(phone.visibleCount(), 2);
    // Rows and fields count from 0, so this is the NAME of the second contact in the group.
    EXPECT_EQ(phone.fieldTextAt(1, 1), "h2");
    EXPECT_EQ(phone.recordCount(), 5);

    phone.setMaster(nullptr, "");
    // Without a master all contacts appear, sorted by CAT: Home, Other, Work. Within a category
    // they keep their record order.
    EXPECT_THAT(column(phone, "NAME"), ElementsAre("h1", "h2", "o1", "w1", "w2"));
    phone.setMaster(&cat, "CAT");
    EXPECT_THAT(column(phone, "NAME"), ElementsAre("h1", "h2"));
}

TEST_F(MasterDetailTest, NoContactsWhenTheMasterHasNoLiveRecord) {
    cat.first();
    cat.deleteRecord();
    // The first delete moved the cursor to Home, so this one removes the last category. An empty
    // master must give an empty detail, not the unfiltered list.
    cat.deleteRecord();
    EXPECT_TRUE(cat.isEmpty());
    EXPECT_TRUE(phone.isEmpty());
    phone.first();
    EXPECT_TRUE(phone.eof());
}

TEST_F(MasterDetailTest, ChangesOfTheKeyAndNewContactsFollowTheGroups) {
    cat.first(); // Work
    addContact(phone, "Work", "w3");
    EXPECT_EQ(phone.fieldText("NAME"), "w3");
    phone.first();
    phone.edit();
    phone.setFieldText("CAT", "Home");
    // Posting moves w1 from Work to Home, so it leaves the group on show although the master has
    // not moved.
    phone.post();
    EXPECT_THAT(column(phone, "NAME"), ElementsAre("w2", "w3"));
    phone.insert(); // a new contact starts in the current group
    EXPECT_EQ(phone.fieldText("CAT"), "Work");
    phone.cancel();
    cat.next();
    // w1 comes first because contacts with the same key follow their record numbers, and it is
    // still record 1 after the change.
    EXPECT_THAT(column(phone, "NAME"), ElementsAre("w1", "h1", "h2"));
    phone.first();
    phone.deleteRecord();
    EXPECT_EQ(phone.fieldText("NAME"), "h1");
    EXPECT_EQ(check(dir_.path()).output, "All tables in " + dir_.path().string() + " are sound\n");
}

TEST_F(DatasetTest, AnotherDatasetsAppendsAreSeenOnFirst) {
    Dataset reader("categ.dbf");
    Dataset writer("categ.dbf");
    reader.open();
    writer.open();
    addRecord(writer, {{"CAT", "A"}});
    addRecord(writer, {{"CAT", "B"}});
    // The reader opened the table while it was empty, so it must look at the file again instead of
    // trusting the count it had then.
    EXPECT_THAT(column(reader, "CAT"), ElementsAre("A", "B"));
    writer.first();
    writer.deleteRecord();
    addRecord(reader, {{"CAT", "C"}});
    // The deleted A keeps its slot, and the reader's append lands behind both records the writer
    // added.
    EXPECT_EQ(reader.recordNumber(), 3);
    EXPECT_THAT(column(reader, "CAT"), ElementsAre("B", "C"));
    EXPECT_THAT(column(writer, "CAT"), ElementsAre("B", "C"));
}

TEST_F(DatasetTest, NotificationsFollowTheCursor) {
    Dataset cat("categ.dbf");
    std::vector<Dataset::Change> seen;
    // Subscribed before the open, so that Opened is the first change seen.
    const int token = cat.subscribe([&](Dataset::Change c) { seen.push_back(c); });
    cat.open();
    cat.open(); // opening an open table does nothing
    addRecord(cat, {{"CAT", "A"}});
    cat.first();
    // Done before close(), so closing adds nothing and the move by first() stays the last change.
    cat.unsubscribe(token);
    cat.close();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), Dataset::Change::Opened);
    EXPECT_EQ(seen.back(), Dataset::Change::Moved);
    EXPECT_NE(std::find(seen.begin(), seen.end(), Dataset::Change::DataChanged), seen.end());
}

} // namespace

namespace {

TEST_F(DatasetTest, AMessageRecordIsCopiedToTheSentArchiveWithAllSevenValues) {
    Dataset out("mesoff.DBF");
    Dataset sent("sent.DBF");
    out.open();
    sent.open();
    const MessageRecord queued{Date{2026, 12, 22}, "09:15:00",  ansi("Олена"),
                               "501234567",        "UMC   050", ansi("Привіт! ") + std::string(300, '.'),
                               "me@example.org"};
    out.insert();
    writeMessage(out, queued);
    out.post();
    out.first();
    sent.insert();
    writeMessage(sent, readMessage(out));
    sent.post();
    // Deleted only after the copy is posted, so a failure in between would leave the message in
    // both tables and not in neither.
    out.deleteRecord();
    EXPECT_TRUE(out.isEmpty());
    sent.first();
    EXPECT_EQ(readMessage(sent), queued);
}

} // namespace
