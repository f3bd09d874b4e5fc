/*
 * Drives the archive tests from both ends. Records go straight into a table through its dataset,
 * the window is opened by the main window's button, and results are read back either from the
 * grid's model, in the order shown, or from the DBF file on disk through a separate Python reader.
 * The file check does not depend on the program's own table code, so it shows what was really
 * stored.
 */
#include "gui/sending/ArchiveFixture.h"

#include "text/Codepage.h"
#include "ui/DataBinding.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <cstdio>

void ArchiveFixture::SetUp() {
    ASSERT_TRUE(start());
}

// Only the name and the text are converted from UTF-8 to cp1251; number, operator and sender go in
// as given, so keep those ASCII. The date and time are fixed, which gives records equal keys
// unless a test changes them, and other tests expect exactly "21.12.2026" and "10:00:00".
tables::MessageRecord ArchiveFixture::message(const std::string& name, const std::string& nomb, const std::string& text,
                                              const std::string& oper, const std::string& from) {
    tables::MessageRecord r;
    r.date = tables::Date{2026, 12, 21};
    r.time = "10:00:00";
    r.name = codepage::utf8ToCp1251(name);
    r.nomb = nomb;
    r.oper = oper;
    r.message = codepage::utf8ToCp1251(text);
    r.from = from;
    return r;
}

void ArchiveFixture::add(tables::Dataset& table, const tables::MessageRecord& record) {
    table.insert();
    tables::writeMessage(table, record);
    table.post();
}

void ArchiveFixture::openArchive() {
    mainControl<QToolButton>("btnmessage")->click();
    EXPECT_TRUE(archive()->isVisible());
    // The offscreen platform keeps a window that was hidden while active as its focus window,
    // so showing it again tells the application nothing: it is told here.
    archive()->activateWindow();
    if (QGuiApplication::focusWindow() == archive()->windowHandle() && QApplication::activeWindow() != archive())
        QApplication::setActiveWindow(archive());
    // Activation arrives through the event loop, so it is waited for; tests that type into the
    // window depend on it.
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == archive(); }));
}

QStringList ArchiveFixture::column(int col) const {
    auto* grid = archive()->findChild<ui::DataGrid*>(QStringLiteral("DBGrid1"));
    QStringList texts;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        texts << grid->model()->index(row, col).data().toString();
    return texts;
}

int ArchiveFixture::gridRow() const {
    return archive()->findChild<ui::DataGrid*>(QStringLiteral("DBGrid1"))->currentIndex().row();
}

std::vector<std::string> ArchiveFixture::dbfreadRows(const char* file) const {
    // Error output is merged into the pipe so that a failing script explains itself in the message
    // of the exit status check.
    const std::string command = std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/dbfread_dump.py '" +
                                (folder.path() / file).string() + "' cp1251 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buf[4096];
    std::string all;
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        all.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << all;
    // Each pass takes the text between two newlines. For "F\nA\nB\n" start is 1, then 3, then 5,
    // giving "A" and "B"; at 5 nothing follows and the loop ends. A last line without a newline is
    // still taken: end is npos, substr stops at the end of the text, and start becomes npos.
    std::size_t start = all.find('\n'); // past the fields line
    while (start != std::string::npos && start + 1 < all.size()) {
        const std::size_t end = all.find('\n', start + 1);
        lines.push_back(all.substr(start + 1, end - start - 1));
        start = end;
    }
    return lines;
}

// NAME is the third value of a record.
std::vector<std::string> ArchiveFixture::namesInFile(const char* file) const {
    std::vector<std::string> names;
    for (const std::string& row : dbfreadRows(file)) {
        // For "d|t|Anna|5" the bars are at 1, 3 and 8, so four characters from position 4 give
        // "Anna". A bar inside an earlier value would shift the result.
        const std::size_t a = row.find('|');
        const std::size_t b = row.find('|', a + 1);
        const std::size_t c = row.find('|', b + 1);
        names.push_back(row.substr(b + 1, c - b - 1));
    }
    return names;
}
