// Start-up on a folder with one damaged table, the inputs of the folder fuzz target: the window whose table it
// is cannot be made (or, for the phone book, cannot read its tables once the main window is on screen), the
// program says so in one error box and ends, and nothing is left half built (under the sanitizers: no use of a
// table after it is gone).
#include "gui/main/ProgramFixture.h"

#include "fuzz/SeedFolder.h"
#include "gui/main/main.h"

#include <QStringList>
#include <QTimer>
#include <fstream>
#include <iterator>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

std::string input(const char* name) {
    std::ifstream in(std::filesystem::path(QP_FOLDER_CORPUS) / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DamagedStartup : public ProgramFixture {
protected:
    void writeFolder(const std::string& bytes) {
        fuzz::writeFolder(folder.path(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
};

TEST_F(DamagedStartup, ASoundFolderStarts) {
    writeFolder(input("sound-phone.dbf"));
    EXPECT_TRUE(start());
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(DamagedStartup, ADamagedTableEndsTheProgramWithOneBoxNamingIt) {
    const struct {
        const char* input;
        const char* said; // in the box
    } cases[] = {
        {"outbox-nomb-renamed", "Таблица \"mesoff.DBF\" повреждена: её поле NOMB"},
        {"operator-field-1-renamed", "Ошибка открытия базы данных"},
        {"operator-field-3-renamed", "Ошибка открытия базы данных"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        writeFolder(input(c.input));
        dialogs.expect(Kind::Error);
        EXPECT_FALSE(start());
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_TRUE(dialogs.texts().front().contains(QString::fromUtf8(c.said)))
            << dialogs.texts().front().toStdString();
        stop();
        dialogs.clear();
    }
}

// The phone book's tables are read once the main window is on screen: a damaged one is named in one box
// then, and the program ends with 1 as a failed start-up does.
TEST_F(DamagedStartup, ADamagedPhoneBookEndsTheProgramWithOneBoxJustAfterTheMainWindowAppears) {
    const struct {
        const char* input;
        const char* said;
    } cases[] = {
        {"phone-header-length-ffff", "\"phone.dbf\""},
        {"phone-name-renamed", "Таблица \"phone.dbf\" повреждена: её поле NAME"},
        {"groups-cat-of-another-type", "\"categ.dbf\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        writeFolder(input(c.input));
        ASSERT_TRUE(start());
        EXPECT_TRUE(dialogs.calls().empty());
        dialogs.expect(Kind::Error);
        // Should the phone book never be read, the window is closed so that the run ends all the same.
        QTimer::singleShot(5000, context.form1, [this] { context.form1->close(); });
        EXPECT_EQ(program->run(), 1);
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_TRUE(dialogs.texts().front().contains(QString::fromUtf8(c.said)))
            << dialogs.texts().front().toStdString();
        stop();
        dialogs.clear();
    }
}

} // namespace
