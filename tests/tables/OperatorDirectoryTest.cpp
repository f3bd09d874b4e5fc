/*
 * Follows an operator from its table record to the key it is found by and the address a message is
 * sent to, and tests which data files are reported missing at startup. OperatorEntry::make cuts
 * the texts to their capacity first, so keys and addresses are built from the cut texts. Keys,
 * lookups and addresses are tested on entries made in memory; loading and the startup check work
 * on real files in a temporary folder.
 */
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "tables/FieldCodec.h"
#include "tables/OperatorDirectory.h"
#include "tables/Schemas.h"
#include "util/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tables;
using namespace tabletest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Trimming comes after joining, so an empty name or code takes the three joining blanks away with
// it. Tabs and control characters at the ends go as well.
TEST(OperatorKey, IsNameThreeBlanksAndCodeTrimmed) {
    struct Case {
        std::string oper, pred, key;
    };
    // Cut to 30, the name keeps one blank after its 29 letters; with the three joining blanks that
    // makes four before the code. A code is cut to 7 characters.
    const std::string name29(29, 'n');
    for (const Case& c : {
             Case{"UMC", "050", "UMC   050"},
             Case{"UMC", "", "UMC"},
             Case{"", "050", "050"},
             Case{" \tUMC", "050\x01 ", "UMC   050"},
             Case{"", "", ""},
             // The name is cut to 30 first, so a blank at its 30th place stays inside the key.
             Case{name29 + " and more", "050", name29 + "    050"},
             Case{"Op", "12345678", "Op   1234567"},
         }) {
        EXPECT_EQ(OperatorKey(OperatorEntry::make(c.oper, c.pred, "@x")), c.key) << c.oper << "/" << c.pred;
    }
}

// Two entries share a key on purpose, so the order of the list decides which one is found.
TEST(FindOperator, TakesTheFirstOfEqualKeysAndNothingForAStaleKey) {
    const OperatorList list = {OperatorEntry::make("UMC", "050", "@first.example.net"),
                               OperatorEntry::make("UMC", "050", "@second.example.net"),
                               OperatorEntry::make("Life", "063", "@life.example.net")};
    ASSERT_NE(FindOperator(list, "UMC   050"), nullptr);
    EXPECT_EQ(FindOperator(list, "UMC   050")->post, "@first.example.net");
    // The result points into the caller's list, so it must not outlive that list.
    EXPECT_EQ(FindOperator(list, "Life   063"), &list[2]);
    EXPECT_EQ(FindOperator(list, "umc   050"), nullptr) << "keys compare exactly";
    // A name without its code is not enough: part of a key finds nothing.
    EXPECT_EQ(FindOperator(list, "UMC"), nullptr);
    EXPECT_EQ(FindOperator({}, "UMC   050"), nullptr);
}

// Plain joining of code, number and domain: the @ comes from the stored domain, and an empty code
// adds nothing.
TEST(RecipientAddress, JoinsCodeNumberAndDomain) {
    EXPECT_EQ(RecipientAddress(OperatorEntry::make("UMC", "050", "@sms.example.net"), "1234567"),
              "0501234567@sms.example.net");
    EXPECT_EQ(RecipientAddress(OperatorEntry::make("Op", "", "@sms.example.net"), "1234567"),
              "1234567@sms.example.net");
}

// The composer's preview: the address is the one the stored number gives, and a number typed
// the way a user dials it is warned about.
TEST(PreviewRecipient, ShowsTheAddressTheStoredNumberGivesAndWarns) {
    const OperatorEntry coded = OperatorEntry::make("UMC", "050", "@sms.example.net");
    const OperatorEntry bare = OperatorEntry::make("Op", "", "@sms.example.net");
    struct Case {
        const char* name;
        // A reference, so the entries above must live as long as the cases.
        const OperatorEntry& entry;
        const char* typed;
        bool storable;
        const char* address;
        bool leadingZeroLost;
        bool startsWithCode;
    };
    // The number is stored as an integer, which drops a leading zero: 0501234567 becomes
    // 501234567, and with code 050 the address starts 050501234567. The warning about a repeated
    // code needs digits after it, so 050 alone only loses its zero. Text that cannot be stored
    // gives an empty address and no warnings.
    const Case cases[] = {
        {"plain", coded, "1234567", true, "0501234567@sms.example.net", false, false},
        {"leading zero, no code", bare, "0501234567", true, "501234567@sms.example.net", true, false},
        {"code typed again", coded, "0501234567", true, "050501234567@sms.example.net", true, true},
        {"blanks around", coded, " 1234567 ", true, "0501234567@sms.example.net", false, false},
        {"the code alone is no number with a code", coded, "050", true, "05050@sms.example.net", true, false},
        {"beyond 32 bits", coded, "9999999999", false, "", false, false},
        {"not digits", coded, "12-34", false, "", false, false},
        {"nothing", coded, "", false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecipientPreview preview = PreviewRecipient(c.entry, c.typed);
        EXPECT_EQ(preview.storable, c.storable);
        EXPECT_EQ(preview.address, c.address);
        EXPECT_EQ(preview.leadingZeroLost, c.leadingZeroLost);
        EXPECT_EQ(preview.startsWithCode, c.startsWithCode);
        // The guard also protects the dereference, since integerText has a value to give only for
        // text that can be stored.
        if (c.storable) { // the address of the typed number and of the number as stored are one
            EXPECT_EQ(RecipientAddress(c.entry, *fieldcodec::integerText(c.typed)), c.address);
        }
    }
}

class OperatorTableTest : public TableFolder {};

TEST_F(OperatorTableTest, LoadReadsLiveRecordsInFileOrderCutToCapacity) {
    Dataset oper("operator.DBF", operatorOptions());
    oper.open();
    addRecord(oper, {{"OPER", ansi("Пример UMC")}, {"PRED", "050"}, {"POST", "@sms.example.net"}});
    addRecord(oper, {{"OPER", "Gone"}, {"PRED", "000"}, {"POST", "@gone.example.net"}});
    // Deletes the record just added, so "Gone" must be skipped while those after it keep their
    // order.
    oper.deleteRecord();
    addRecord(oper, {{"OPER", "Long"}, {"PRED", "1234567890"}, {"POST", std::string(30, 'p')}});
    addRecord(oper, {{"OPER", std::string(45, 'o')}, {"PRED", ""}, {"POST", "@x.example.net"}});
    const OperatorList list = LoadOperatorList(oper);
    ASSERT_EQ(list.size(), 3u);
    // The name goes through ansi on both sides, so loading has to keep its bytes as stored.
    EXPECT_EQ(list[0], OperatorEntry::make(ansi("Пример UMC"), "050", "@sms.example.net"));
    EXPECT_EQ(list[1].pred, "1234567");
    // The code 1234567, the number 5551234 and the 30 letters stand together with no @, as loading
    // adds none.
    EXPECT_EQ(RecipientAddress(list[1], "5551234"), "12345675551234" + std::string(30, 'p'));
    EXPECT_EQ(OperatorKey(list[1]), "Long   1234567");
    EXPECT_EQ(list[2].oper, std::string(30, 'o'));
    // The empty code leaves only the name, cut from 45 letters to 30.
    EXPECT_EQ(OperatorKey(list[2]), std::string(30, 'o'));
}

TEST_F(OperatorTableTest, EmptyTableGivesAnEmptyList) {
    Dataset oper("operator.DBF", operatorOptions());
    oper.open();
    EXPECT_THAT(LoadOperatorList(oper), IsEmpty());
}

// Names come back in the check's own spelling and in a fixed order, tables before memo files,
// whatever the case of the names on disk.
TEST(StartupFileCheck, NamesTheMissingFilesInOrder) {
    testutil::TempDir dir;
    EXPECT_THAT(StartupFileCheck(dir.path()), ElementsAre("Operator.DBF", "Categ.DBF", "Phone.DBF", "MesOff.DBF",
                                                          "Sent.DBF", "MesOff.DBT", "Sent.DBT"));
    createAllTables(dir.path());
    EXPECT_THAT(StartupFileCheck(dir.path()), IsEmpty());
    std::filesystem::remove(dir / "phone.MDX");
    EXPECT_THAT(StartupFileCheck(dir.path()), IsEmpty()) << "the index is not tested";
    std::filesystem::remove(dir / "mesoff.dbt");
    EXPECT_THAT(StartupFileCheck(dir.path()), ElementsAre("MesOff.DBT"));
    std::filesystem::remove(dir / "categ.dbf");
    std::filesystem::remove(dir / "sent.DBF");
    EXPECT_THAT(StartupFileCheck(dir.path()), ElementsAre("Categ.DBF", "Sent.DBF", "MesOff.DBT"));
    // Only the case of the name changes, so the operator table still counts as present and the
    // result stays the same.
    std::filesystem::rename(dir / "operator.DBF", dir / "OPERATOR.DBF");
    EXPECT_THAT(StartupFileCheck(dir.path()), ElementsAre("Categ.DBF", "Sent.DBF", "MesOff.DBT"));
    // The working folder is what counts.
    testutil::WorkingFolder elsewhere(std::filesystem::temp_directory_path());
    // Called without a folder, it looks in the working folder, here the system's temporary folder,
    // not the one filled above.
    EXPECT_EQ(StartupFileCheck().front(), "Operator.DBF");
}

} // namespace
