/*
 * Builds a small data folder through the table code itself, in a temporary directory, and keeps
 * its files in memory as a map from name to bytes. writeFolder lays those bytes down in a target
 * directory and then puts one file's replacement over them. folderInput makes the matching input,
 * so the two agree only through the order of the names in folderFiles.
 */
#include "SeedFolder.h"

#include "FuzzInput.h"

#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fuzz {

namespace {

namespace fs = std::filesystem;

// Appends one record to a table that is already open. The number i varies the fields so that
// records differ: 3 gives day 23, time 14:05:03 and NOMB 5551003. The remainders keep the day
// within 20 to 24 and the seconds to one digit.
void addMessage(tables::Dataset& table, int i, const std::string& text) {
    table.insert();
    table.setFieldDate("DATE", {2026, 12, 20 + i % 5});
    table.setFieldText("TIME", "14:05:0" + std::to_string(i % 10));
    table.setFieldText("NAME", codepage::utf8ToCp1251("Петро ") + std::to_string(i));
    table.setFieldText("NOMB", std::to_string(5551000 + i));
    table.setFieldText("OPER", "UMC   050");
    table.setFieldText("MESSAGE", text);
    table.setFieldText("FROM", "me@mail.test");
    table.post();
}

std::map<std::string, std::string> makeSoundFolder() {
    // mkdtemp replaces the X's in place, so the string must be writable, and the path is taken
    // from it only afterwards.
    std::string name = (fs::temp_directory_path() / "quillpost-seed-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        std::abort();
    const fs::path dir(name);
    for (const tables::TableSchema* schema : tables::allSchemas())
        tables::createTable(dir, *schema);
    {
        tables::Dataset operators((dir / "operator.DBF").string(), tables::DatasetOptions{true, {}, {}});
        operators.open();
        for (const auto& [oper, code, post] :
             {std::tuple{"UMC", "050", "@sms.umc.test"}, std::tuple{"Kyivstar", "067", "@sms.kyivstar.test"}}) {
            operators.insert();
            operators.setFieldText("OPER", oper);
            operators.setFieldText("PRED", code);
            operators.setFieldText("POST", post);
            operators.post();
        }
        tables::Dataset groups((dir / "categ.dbf").string());
        groups.open();
        for (const char* group : {"Family", "Work"}) {
            groups.insert();
            groups.setFieldText("CAT", group);
            groups.post();
        }
        // Opened with its index, so that each post has phone.MDX to keep up. Work goes in before
        // the two Family contacts, so insertion order differs from order by CAT.
        tables::Dataset contacts((dir / "phone.dbf").string(), tables::DatasetOptions{false, "phone.MDX", "CAT"});
        contacts.open();
        for (const auto& [group, who, number] :
             {std::tuple{"Work", "Olena", "5552001"}, std::tuple{"Family", "Taras", "5552002"},
              std::tuple{"Family", "Iryna", "5552003"}}) {
            contacts.insert();
            contacts.setFieldText("CAT", group);
            contacts.setFieldText("NAME", who);
            contacts.setFieldText("PHONE", number);
            contacts.setFieldText("OPER", "UMC   050");
            contacts.post();
        }
        tables::Dataset outbox((dir / "mesoff.DBF").string());
        outbox.open();
        addMessage(outbox, 1, "Waiting one");
        addMessage(outbox, 2, std::string(700, 'w')); // two blocks
        tables::Dataset sent((dir / "sent.DBF").string());
        sent.open();
        addMessage(sent, 3, "Sent long ago");
        addMessage(sent, 4, std::string(600, 's'));
        addMessage(sent, 5, "Sent yesterday");
    }
    // The tables went out of scope with the block above, so their destructors have run before the
    // bytes are read and the directory is removed.
    std::map<std::string, std::string> files = filesOf(dir);
    fs::remove_all(dir);
    return files;
}

} // namespace

const std::vector<std::string>& folderFiles() {
    // A name's position is the number stored in an input's first byte, so reordering or inserting
    // names changes which file existing inputs replace.
    static const std::vector<std::string> names = {"operator.DBF", "categ.dbf",  "phone.dbf",
                                                   "phone.MDX",    "mesoff.DBF", "mesoff.dbt",
                                                   "sent.DBF",     "sent.dbt",   "phone.dbf.sort"};
    return names;
}

const std::map<std::string, std::string>& soundFolder() {
    static const std::map<std::string, std::string> files = makeSoundFolder();
    return files;
}

std::string writeFolder(const fs::path& dir, const std::uint8_t* data, std::size_t size) {
    // Nothing is removed from dir here, so a sort journal left by an earlier input stays unless
    // the caller clears the folder first.
    for (const auto& [name, bytes] : soundFolder())
        writeFile(dir / name, bytes);
    if (size == 0)
        return {};
    // With nine names, a first byte of 10 picks number 1, categ.dbf. An input of that one byte
    // leaves the file empty.
    const std::string& name = folderFiles()[data[0] % folderFiles().size()];
    writeFile(dir / name, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return name;
}

std::string folderInput(const std::string& file, std::string_view bytes) {
    const auto& names = folderFiles();
    const auto at = std::find(names.begin(), names.end(), file);
    // The match is exact, including case; an unlisted name has no number to encode, so it ends the
    // process.
    if (at == names.end())
        std::abort();
    return std::string(1, static_cast<char>(at - names.begin())) + std::string(bytes);
}

std::map<std::string, std::string> filesOf(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Subfolders are skipped, not descended into, so bare file names are unique as keys.
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

} // namespace fuzz
