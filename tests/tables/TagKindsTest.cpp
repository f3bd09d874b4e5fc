// phone.MDX holding, beside CAT, a tag of every kind another dBase program may put there: descending, unique,
// over expressions, with FOR conditions, and one whose expression is not understood here. The file is written
// by an independent writer (write_mdx.py) and every tag read back by an independent reader (mdx_walk.py, which
// evaluates the expressions on its own).

#include "TableTestUtil.h"

#include "phonebook/SortByField.h"

#include <fstream>
#include <iterator>

using namespace tabletest;

namespace {

std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// One word for the shell, whatever quotes it holds.
std::string shellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::size_t tagHeaderAt(const std::string& mdx, const std::string& tag) {
    for (int slot = 0; slot < 47; ++slot) {
        const std::size_t at = 544 + std::size_t(slot) * 32;
        if (mdx.compare(at + 4, tag.size() + 1, std::string(tag.c_str(), tag.size() + 1)) == 0)
            return std::size_t(le32(mdx, at)) * 512;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Byte offsets of the tag's leaves, in order.
std::vector<std::size_t> leavesAt(const std::string& mdx, const std::string& tag) {
    const std::size_t header = tagHeaderAt(mdx, tag);
    const std::size_t item = static_cast<unsigned char>(mdx[header + 18]);
    std::vector<std::size_t> leaves;
    std::vector<std::size_t> pending{std::size_t(le32(mdx, header)) * 512};
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        const std::uint32_t n = le32(mdx, at);
        if (le32(mdx, at + 8 + n * item) == 0) {
            leaves.push_back(at);
            continue;
        }
        for (std::uint32_t i = n + 1; i-- > 0;)
            pending.push_back(std::size_t(le32(mdx, at + 8 + i * item)) * 512);
    }
    return leaves;
}

struct TagKind {
    const char* name;
    const char* definition; // as write_mdx.py takes it
};

// The kinds kept up to date here. Names repeat within and across groups, numbers repeat, so that the unique tags
// have records they leave out.
const TagKind kKept[] = {
    {"NAME", "NAME"},
    {"PHONE", "PHONE"},
    {"NAMEDESC", "NAMEDESC=NAME DESCENDING"},
    {"NAMEONCE", "NAMEONCE=NAME UNIQUE"},
    {"PHONEDU", "PHONEDU=PHONE DESCENDING UNIQUE"},
    {"UPNAME", "UPNAME=UPPER(NAME)"},
    {"LOWTRIM", "LOWTRIM=LOWER(TRIM(NAME))+'|'"},
    {"CATNAME", "CATNAME=CAT+NAME"},
    {"SHORT", "SHORT=RTRIM(CAT)+'/'+LEFT(NAME,6) DESCENDING"},
    {"MIDDLE", "MIDDLE=SUBSTR(UPPER(NAME),3,4)"},
    {"NUMBER", "NUMBER=STR(PHONE,11)+OPER"},
    {"SUM", "SUM=PHONE+1000"},
    {"WORKONLY", "WORKONLY=NAME FOR CAT = 'Work'"},
    {"BIGONCE", "BIGONCE=UPPER(NAME) FOR PHONE > 10 .AND. .NOT. '7' $ NAME UNIQUE"},
};

// What a sound index of every kind looks like after our writes: every tag lists the table as the reader
// evaluates it.
class TagKinds : public TableFolder {
protected:
    void makeIndex(const std::vector<std::string>& definitions) {
        tables::Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        for (int i = 0; i < 30; ++i)
            addContact(phone, i % 3 == 0 ? "Work" : "Family", "Name " + std::to_string((i * 7) % 11),
                       std::to_string((i * 37) % 50 - 10), i % 2 ? "UMC   050" : "Life   063");
        phone.setRecordNumber(5);
        phone.deleteRecord();
        phone.close();
        std::string args;
        for (const std::string& d : definitions)
            args += " " + shellWord(d);
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                           quote(dir_.path() / "phone.dbf") + " " + quote(mdx()) + " 3 CAT" + args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    void makeEveryKind() {
        std::vector<std::string> definitions;
        for (const TagKind& k : kKept)
            definitions.push_back(k.definition);
        definitions.push_back("SOUNDS=UPPER(NAME)");
        makeIndex(definitions);
        // An expression written by another program that is not understood here.
        std::string bytes = readBytes(mdx());
        const std::string unknown = "SOUNDEX(NAME)";
        bytes.replace(tagHeaderAt(bytes, "SOUNDS") + 24, unknown.size() + 1, unknown + '\0');
        writeBytes(mdx(), bytes);
    }

    std::filesystem::path mdx() const { return dir_.path() / "phone.MDX"; }

    std::string walk(const std::string& tag) const {
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/drills/mdx_walk.py " +
                           quote(dir_.path() / "phone.dbf") + " " + quote(mdx()) + " " + tag);
        return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400);
    }

    void expectEveryKeptTagSound() {
        EXPECT_EQ(walk("CAT"), "");
        for (const TagKind& k : kKept) {
            SCOPED_TRACE(k.definition);
            EXPECT_EQ(walk(k.name), "");
        }
    }

    // The program's writes: window adds, edits of each field, a delete, an import's batch, a sort and a rename.
    void writeEverything() {
        tables::Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        addContact(phone, "Family", "Aaron", "7");
        addContact(phone, "Work", "Aaron", "7");
        addContact(phone, "Work", "Name 3", "-10");
        const std::vector<std::pair<std::uint32_t, std::pair<const char*, const char*>>> edits = {
            {2, {"NAME", "Zed"}}, {3, {"CAT", "Work"}},     {4, {"PHONE", "42"}}, {1, {"NAME", "Name 4"}},
            {7, {"OPER", "Zz"}},  {31, {"NAME", "Aaron7"}}, {10, {"PHONE", ""}},
        };
        for (const auto& [recno, edit] : edits) {
            phone.setRecordNumber(recno);
            phone.edit();
            phone.setFieldText(edit.first, edit.second);
            phone.post();
        }
        phone.setRecordNumber(8);
        phone.deleteRecord();
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 300; ++i) // a batch merged into every tag at once
            rows.push_back({"Batch", "Batch " + std::to_string(i % 40), std::to_string(i % 25), "UMC   050"});
        phone.appendRecords(rows);
        phonebook::sortByField(phone, "NAME");            // rewrites records in place
        for (phone.first(); !phone.eof(); phone.next()) { // "Work" renamed
            if (phone.fieldText("CAT") != "Work")
                continue;
            phone.edit();
            phone.setFieldText("CAT", "Office");
            phone.post();
        }
        phone.close();
    }
};

TEST_F(TagKinds, EveryTagOfAnotherProgramFollowsEveryKindOfWrite) {
    ASSERT_NO_FATAL_FAILURE(makeEveryKind());
    expectEveryKeptTagSound();
    auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("tag SOUNDS (SOUNDEX(NAME)), not kept up to date by this program, lists the records"),
              std::string::npos)
        << r.output;
    const std::string before = readBytes(mdx());
    const std::size_t sounds = tagHeaderAt(before, "SOUNDS");

    writeEverything();
    expectEveryKeptTagSound();
    const std::string after = readBytes(mdx());
    EXPECT_EQ(after.substr(sounds, 1024), before.substr(sounds, 1024)) << "a tag not understood was changed";
    r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 1) << r.output; // SOUNDS lacks the records added since
    EXPECT_NE(r.output.find("tag SOUNDS (SOUNDEX(NAME)), not kept up to date by this program, is stale"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("tag NAME"), std::string::npos) << r.output;
}

// Two keys swapped, or one written twice, in a tag that is kept up to date: the tag is rebuilt in place when the
// table is opened, and the check finds the damage before.
TEST_F(TagKinds, ADamagedTagOfAnotherProgramIsRebuiltInPlace) {
    for (const char* tag : {"NAME", "PHONEDU", "WORKONLY"}) {
        for (const bool swap : {true, false}) {
            SCOPED_TRACE(std::string(tag) + (swap ? ": swapped" : ": duplicated"));
            ASSERT_NO_FATAL_FAILURE(
                makeIndex({"NAME", "PHONEDU=PHONE DESCENDING UNIQUE", "WORKONLY=NAME FOR CAT = 'Work'"}));
            const std::string sound = readBytes(mdx());
            std::string bytes = sound;
            const std::size_t item = static_cast<unsigned char>(bytes[tagHeaderAt(bytes, tag) + 18]);
            std::size_t leaf = 0; // the first leaf of two keys or more, and for a swap, whose first two keys differ
            for (const std::size_t at : leavesAt(bytes, tag))
                if (!leaf && le32(bytes, at) >= 2 &&
                    (!swap || bytes.compare(at + 12, item - 4, bytes, at + 12 + item, item - 4) != 0))
                    leaf = at;
            ASSERT_NE(leaf, 0u);
            const std::string first = bytes.substr(leaf + 8, item), second = bytes.substr(leaf + 8 + item, item);
            if (swap) // the keys trade places, the record numbers stay
                bytes.replace(leaf + 12, item - 4, second.substr(4))
                    .replace(leaf + 12 + item, item - 4, first.substr(4));
            else
                bytes.replace(leaf + 8 + item, item, first);
            writeBytes(mdx(), bytes);
            EXPECT_NE(walk(tag), "");
            EXPECT_EQ(check(dir_.path()).exitCode, 1);

            tables::Dataset phone("phone.dbf", phoneOptions());
            phone.open();
            addContact(phone, "Work", "After", "99");
            phone.close();
            EXPECT_EQ(walk(tag), "");
            EXPECT_EQ(walk("CAT"), "");
            const auto r = check(dir_.path());
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(tagHeaderAt(readBytes(mdx()), tag), tagHeaderAt(sound, tag));
        }
    }
}

} // namespace
