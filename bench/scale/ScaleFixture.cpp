/*
 * Prepares large data folders for the scale benchmarks and takes the figures they print. Bulk
 * contacts are written to phone.dbf as raw records and indexed when the table is next opened,
 * while the group, outbox and operator records go through tables::Dataset as insert, field values,
 * post. PaintWatch is an event filter that turns a window's first paint into a flag its waiting
 * loop polls. Measured values stay with the caller as vectors until report prints them.
 */
#include "scale/ScaleFixture.h"

#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "tables/Schemas.h"
#include "util/RawPhoneBook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace scalebench {

void fillPhoneBook(const fs::path& folder, const std::string& group, int count) {
    testutil::writeRawContacts(folder, count, [&](int i) {
        // Starting at 1000000 keeps the names equally wide, so text order matches number order:
        // "Contact 1000002" sorts before "Contact 1000010".
        return testutil::RawContact{group, "Contact " + std::to_string(1000000 + i), 5000000 + i, "UMC   050"};
    });
    {
        // The inner scope closes over phone alone, so that object is gone before the group record
        // is written.
        tables::Dataset phone((folder / "phone.dbf").string(), tables::DatasetOptions{false, "phone.MDX", "CAT"});
        phone.open(); // builds the index
    }
    tables::Dataset categ((folder / "categ.dbf").string());
    categ.open();
    categ.insert();
    categ.setFieldText("CAT", group);
    categ.post();
}

void copyPhoneBook(const fs::path& from, const fs::path& to) {
    // The index goes along with the table it was built from. A missing source file makes copy_file
    // throw.
    for (const char* name : {"phone.dbf", "phone.MDX", "categ.dbf"})
        fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
}

void fillOutbox(const fs::path& folder, int count) {
    if (count <= 0)
        return;
    tables::Dataset out((folder / "mesoff.DBF").string());
    out.open();
    for (int i = 0; i < count; ++i) {
        tables::MessageRecord r;
        // Days stop at 28, so the date exists in every month: i = 30 gives month 7, day 3.
        r.date = tables::Date{2026, 1 + i % 12, 1 + i % 28};
        r.time = "10:00:00";
        r.name = "Contact " + std::to_string(i);
        r.nomb = std::to_string(5000000 + i);
        r.oper = "UMC   050";
        r.message = "Queued message " + std::to_string(i) + ": see you at the station";
        r.from = "me@mail.test";
        out.insert();
        tables::writeMessage(out, r);
        out.post();
    }
}

void addOperator(const fs::path& folder, const std::string& name, const std::string& code, const std::string& domain) {
    tables::Dataset table((folder / "operator.DBF").string(), tables::DatasetOptions{true, {}, {}});
    table.open();
    table.insert();
    table.setFieldText("OPER", name);
    table.setFieldText("PRED", code);
    table.setFieldText("POST", domain);
    table.post();
}

int countRecords(const fs::path& folder, const char* table) {
    tables::Dataset dataset((folder / table).string());
    dataset.open();
    return dataset.visibleCount();
}

void writeImportFile(const fs::path& file, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "New " + std::to_string(i) + "," + std::to_string(7000000 + i) + ",UMC   050\r\n";
    testutil::writeFile(file, lines);
}

Services::Services(const fs::path& folder) : ProgramServices(folder) {
    // The working folder belongs to the whole process, so relative file names used later resolve
    // here.
    fs::current_path(folder);
}

PaintWatch::PaintWatch(QWidget* window) : window_(window) {
    window_->installEventFilter(this);
}

PaintWatch::~PaintWatch() {
    // The QPointer turns null if the window is destroyed first.
    if (window_)
        window_->removeEventFilter(this);
}

bool PaintWatch::waitForFirst() {
    QElapsedTimer clock;
    clock.start();
    // Each pass handles events for about 5 ms at most before the flag and the clock are checked
    // again. The flag is never reset, so a later call returns at once.
    while (!painted_ && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return painted_;
}

// The paint event is over when the event after it comes; the filter sees the start of it, so
// the paint itself is counted in by the processEvents call that delivered it.
bool PaintWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Paint)
        painted_ = true;
    // False lets the event go on to the window, which still has to paint.
    return false;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    // Sorts its own copy. An even count gives the upper middle value: 1, 2, 3, 4 yields 3.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const std::string& what, const std::vector<double>& values, const char* unit, double scale) {
    if (values.empty())
        return;
    std::printf("FIGURE %-58s min %10.3f %s, median %10.3f %s (%zu runs)\n", what.c_str(),
                *std::min_element(values.begin(), values.end()) * scale, unit, median(values) * scale, unit,
                values.size());
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number follows the six characters of the label; atol skips the blanks before it and
    // stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace scalebench
