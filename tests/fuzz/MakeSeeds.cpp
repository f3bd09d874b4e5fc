// Writes the seed corpora of the fuzz targets with the program's own writers:
//   fuzz_seeds tests/data/fuzz
// Each target's folder gets a few inputs; inputs that once found a fault are kept beside them by hand.
#include "FuzzInput.h"
#include "SeedFolder.h"

#include "phonebook/GroupFile.h"
#include "settings/LegacyEncoder.h"
#include "settings/PasswordProtector.h"
#include "settings/RegFile.h"
#include "settings/RegText.h"
#include "settings/Settings.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void seed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    fuzz::writeFile(folder / name, bytes);
    std::printf("%s/%s: %zu bytes\n", folder.filename().c_str(), name.c_str(), bytes.size());
}

fs::path freshFolder(const std::string& name) {
    const fs::path dir = fuzz::scratchFolder() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void addMessage(tables::Dataset& out, int i, const std::string& text) {
    out.insert();
    out.setFieldDate("DATE", {2026, 12, 22});
    out.setFieldText("TIME", "14:05:09");
    out.setFieldText("NAME", codepage::utf8ToCp1251("Петро ") + std::to_string(i));
    out.setFieldText("NOMB", std::to_string(5551000 + i));
    out.setFieldText("OPER", "UMC   050");
    out.setFieldText("MESSAGE", text);
    out.setFieldText("FROM", "me@mail.test");
    out.post();
}

// The outbox: empty, with a few messages, and the same in a dBase IV memo file.
void outboxSeeds(const fs::path& to) {
    const auto pair = [](const fs::path& dir) {
        return fuzz::join({readFile(dir / "mesoff.DBF"), readFile(dir / "mesoff.dbt")});
    };
    fs::path dir = freshFolder("outbox");
    tables::createTable(dir, tables::outboxSchema());
    seed(to, "empty", pair(dir));
    {
        tables::Dataset out((dir / "mesoff.DBF").string());
        out.open();
        addMessage(out, 1, "short");
        addMessage(out, 2, std::string(700, 'x') + "\r\n" + codepage::utf8ToCp1251("конец"));
        addMessage(out, 3, "");
        out.first();
        out.next();
        out.deleteRecord();
    }
    seed(to, "messages", pair(dir));

    dir = freshFolder("outbox4");
    tables::createTable(dir, tables::outboxSchema());
    std::string dbf = readFile(dir / "mesoff.DBF");
    dbf[0] = '\x8B';
    fuzz::writeFile(dir / "mesoff.DBF", dbf);
    std::string dbt = readFile(dir / "mesoff.dbt");
    dbt[16] = 0;
    dbt[20] = 0, dbt[21] = 2; // 512-byte blocks
    fuzz::writeFile(dir / "mesoff.dbt", dbt);
    {
        tables::Dataset out((dir / "mesoff.DBF").string());
        out.open();
        addMessage(out, 1, "dBase IV text");
        addMessage(out, 2, std::string(600, 'y'));
    }
    seed(to, "messages-dbase4", pair(dir));
}

// The phone book: empty, one leaf, and a tree of two levels with deleted contacts.
void phoneSeeds(const fs::path& to) {
    for (const int count : {0, 20, 120}) {
        const fs::path dir = freshFolder("phone" + std::to_string(count));
        tables::createTable(dir, tables::phoneSchema());
        {
            tables::Dataset phone((dir / "phone.dbf").string(), tables::DatasetOptions{false, "phone.MDX", "CAT"});
            phone.open();
            const char* groups[] = {"Friends", "Work", "\xD0\xE0\xE1\xEE\xF2\xE0", "Family"};
            for (int i = 0; i < count; ++i) {
                phone.insert();
                phone.setFieldText("CAT", groups[i % 4]);
                phone.setFieldText("NAME", "name " + std::to_string(i));
                phone.setFieldText("PHONE", std::to_string(5550000 + i));
                phone.setFieldText("OPER", "UMC   050");
                phone.post();
            }
            for (int i = 0; i < count / 10; ++i) {
                phone.first();
                phone.deleteRecord();
            }
        }
        seed(to, "contacts-" + std::to_string(count),
             fuzz::join({readFile(dir / "phone.dbf"), readFile(dir / "phone.MDX")}));
    }
}

// The settings file as the program saves it, and the same values in UTF-8 and as REGEDIT4.
void regfileSeeds(const fs::path& to, const fs::path& fixtures) {
    const fs::path dir = freshFolder("settings");
    settings::UserRegistry registry(dir / "user.reg");
    settings::PasswordProtector protector(dir / "key");
    settings::Settings s;
    s.host = "smtp.example.test";
    s.port = 587;
    s.mails = {"me@mail.test", codepage::utf8ToCp1251("петя@пример.рф")};
    s.mailSelect = 1;
    s.auth = true;
    s.aLogin = "me";
    s.aPassword = "secret";
    s.group = codepage::utf8ToCp1251("Друзья");
    settings::saveSettings(registry, s, protector);
    registry.writeString("Software\\Quillpost", "Note", "two\r\nlines");
    registry.writeBinary("Software\\Quillpost", "Blob", std::vector<std::uint8_t>(90, 7));
    registry.save();
    // The program writes UTF-16LE after a byte-order mark; earlier versions wrote UTF-8.
    const std::string saved = readFile(registry.path());
    seed(to, "saved-utf16.reg", saved);
    const std::string utf8 = settings::regtext::utf16leToUtf8(std::string_view(saved).substr(2)).value_or("");
    seed(to, "saved-utf8.reg", utf8);

    std::string ansi = codepage::utf8ToCp1251(utf8);
    ansi.replace(0, ansi.find("\r\n"), "REGEDIT4");
    seed(to, "saved-regedit4.reg", ansi);
    for (const char* name : {"regedit-utf16.reg", "regedit4-cp1251.reg"})
        seed(to, name, readFile(fixtures / name));
}

void passwordSeeds(const fs::path& legacy, const fs::path& protectedForm) {
    using settings::LegacyPasswordKind;
    for (const auto& [name, password] :
         {std::pair<std::string, std::string>{"latin", "Secret-42"}, {"cyrillic", codepage::utf8ToCp1251("пароль")}}) {
        seed(legacy, name + "-smtp", settingstest::encodeLegacyPassword(password, LegacyPasswordKind::SmtpPassword));
        seed(legacy, name + "-dialup",
             settingstest::encodeLegacyPassword(password, LegacyPasswordKind::DialUpPassword));
    }
    const settings::PasswordProtector protector(fuzz::scratchFolder() / "key");
    for (const char* password : {"", "secret"}) {
        const auto bytes = protector.protect(password);
        seed(protectedForm, std::string("protected-") + (*password ? password : "empty"),
             std::string(bytes.begin(), bytes.end()));
    }
}

// A sort journal as the phone book's sort leaves it, for records given as their field texts.
std::string sortJournal(const std::vector<std::pair<std::uint32_t, std::vector<std::string>>>& records) {
    auto number = [](std::string& out, std::size_t n) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((n >> (8 * i)) & 0xFF);
    };
    std::string out = "QPSORT1\n";
    for (const auto& [recno, fields] : records) {
        number(out, recno);
        number(out, fields.size());
        for (const std::string& f : fields) {
            number(out, f.size());
            out += f;
        }
    }
    return out + "END\n";
}

void setLe(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The field descriptor's name of field n (from 0) replaced.
std::string renamed(std::string table, int n, const char* name) {
    const std::size_t at = 32 + 32 * static_cast<std::size_t>(n);
    std::fill(table.begin() + static_cast<std::ptrdiff_t>(at), table.begin() + static_cast<std::ptrdiff_t>(at + 11),
              '\0');
    table.replace(at, std::string_view(name).size(), name);
    return table;
}

// The sound folder's files one by one, a whole sort journal, and the damaged files the fault-finding runs met:
// a memo header whose next free block lies far past the end, a memo file cut inside its last text, tables with
// a field renamed or a header length that does not fit, and a journal that holds a bad number.
void folderSeeds(const fs::path& to) {
    const auto& sound = fuzz::soundFolder();
    for (const auto& [name, bytes] : sound)
        seed(to, "sound-" + name, fuzz::folderInput(name, bytes));
    const std::vector<std::string> olena = {"Work", "Olena", "5552001", "UMC   050"};
    seed(to, "sound-sort-journal", fuzz::folderInput("phone.dbf.sort", sortJournal({{1, olena}})));

    std::string memo = sound.at("sent.dbt");
    setLe(memo, 0, 0xFFFFFFFFu, 4);
    seed(to, "memo-next-free-at-the-last-block", fuzz::folderInput("sent.dbt", memo));
    setLe(memo, 0, 0x400000u, 4);
    seed(to, "memo-next-free-far-past-the-end", fuzz::folderInput("sent.dbt", memo));
    memo = sound.at("sent.dbt");
    const std::size_t lastText = memo.rfind("Sent yesterday");
    seed(to, "memo-cut-inside-its-last-text", fuzz::folderInput("sent.dbt", memo.substr(0, lastText + 8)));

    std::string phone = sound.at("phone.dbf");
    setLe(phone, 8, 0xFFFF, 2);
    seed(to, "phone-header-length-ffff", fuzz::folderInput("phone.dbf", phone));
    seed(to, "phone-name-renamed", fuzz::folderInput("phone.dbf", renamed(sound.at("phone.dbf"), 1, "NAMF")));
    phone = renamed(sound.at("phone.dbf"), 1, "NAMF");
    phone[32 + 31] = 0; // the CAT field's index flag, which an export once set again
    seed(to, "phone-name-renamed-index-flag-off", fuzz::folderInput("phone.dbf", phone));
    for (const auto& [n, name] : {std::pair{0, "OPEQ"}, std::pair{1, "PRED_"}, std::pair{2, "POSU"}})
        seed(to, std::string("operator-field-") + std::to_string(n + 1) + "-renamed",
             fuzz::folderInput("operator.DBF", renamed(sound.at("operator.DBF"), n, name)));
    seed(to, "outbox-nomb-renamed", fuzz::folderInput("mesoff.DBF", renamed(sound.at("mesoff.DBF"), 3, "NOMC")));
    std::string groups = sound.at("categ.dbf");
    groups[32 + 11] = 'N';
    seed(to, "groups-cat-of-another-type", fuzz::folderInput("categ.dbf", groups));
    seed(to, "sort-journal-with-a-bad-number",
         fuzz::folderInput("phone.dbf.sort", sortJournal({{2, {"Family", "Taras", "5552002", "UMC   050"}},
                                                          {1, {"Work", "Olena", "55x2001", "UMC   050"}}})));
}

} // namespace

// Group exchange files as the export writes them, and with the other line ends a reader meets.
void groupFileSeeds(const fs::path& to) {
    std::string exported;
    exported += phonebook::formatContactLine("Anna", "123", "UMC   050");
    exported += phonebook::formatContactLine(codepage::utf8ToCp1251("Борис Ёлкин"), "-2147483648", "Op, prepaid");
    exported += phonebook::formatContactLine("", "", "");
    seed(to, "exported.txt", exported);
    seed(to, "lf-and-last-line.txt", "Ivan,0123,A\nIvan, 1,B\nIvan\nIvan,OperatorA");
    seed(to, "lone-cr-and-ctrl-z.txt",
         "a,1,b\rskipped\n,,\r\n9999999999,x\x1a"
         "after");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS-FOLDER (tests/data/fuzz)\n");
        return 2;
    }
    const fs::path root = argv[1];
    outboxSeeds(root / "dbf");
    phoneSeeds(root / "phone");
    regfileSeeds(root / "regfile", root.parent_path().parent_path() / "settings" / "data");
    passwordSeeds(root / "legacy_password", root / "protected_password");
    groupFileSeeds(root / "groupfile");
    folderSeeds(root / "folder");
    return 0;
}
