// The phone book at scale: SortByField against the literal bubble sort it replaces, importing
// 100,000 contacts through quillpost --import, opening the phone book window on a group of
// 100,000, and one keystroke of the lookup while typing, painted, in a book of 100,000 against
// the same keystroke in an empty book. It has a main of its own: the windows need a QApplication.
// Offscreen unless QT_QPA_PLATFORM says otherwise (QT_QPA_PLATFORM=xcb xvfb-run -a ...).

#include "BenchCheck.h"
#include "app/Program.h"
#include "gui/main/main.h"
#include "gui/phonebook/phone.h"
#include "phonebook/LiteralBubbleSort.h"
#include "phonebook/SortByField.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "ui/PageControl.h"
#include "util/DataFolder.h"
#include "util/ProgramServices.h"
#include "util/RawPhoneBook.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using Folder = testutil::DataFolder;

// Writes count contacts of one group straight into phone.dbf (and one group record), then lets
// the table layer build the index. Names run backwards when reversed.
void fillPhoneBook(const fs::path& folder, const std::string& group, int count, bool reversed) {
    testutil::writeRawContacts(folder, count, [&](int i) {
        const int n = reversed ? count - i : i;
        return testutil::RawContact{group, "Contact " + std::to_string(100000 + n), 5000000 + n, "UMC   050"};
    });
    tables::Dataset phone((folder / "phone.dbf").string(), tables::DatasetOptions{false, "phone.MDX", "CAT"});
    phone.open();
    tables::Dataset categ((folder / "categ.dbf").string());
    categ.open();
    categ.insert();
    categ.setFieldText("CAT", group);
    categ.post();
}

// Sorts the one group of a folder with the given sort; returns the seconds it took.
template <typename Sort> double sortGroup(const fs::path& folder, Sort sort) {
    tables::Dataset categ((folder / "categ.dbf").string());
    tables::Dataset phone((folder / "phone.dbf").string(), tables::DatasetOptions{false, "phone.MDX", "CAT"});
    categ.open();
    phone.open();
    phone.setMaster(&categ, "CAT");
    const auto start = Clock::now();
    sort(phone, "NAME");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double fastSeconds[3] = {};
double bubbleSeconds[3] = {};
bool filesIdentical[3] = {};
const int kSortSizes[3] = {300, 1000, 10000};

// Argument: index into kSortSizes. The bubble sort is run only where it ends in reasonable time;
// the fast sort's files are compared with its files byte for byte there.
void BM_SortByFieldReversed(benchmark::State& state) {
    const int size = kSortSizes[state.range(0)];
    for (auto _ : state) {
        Folder fast;
        fillPhoneBook(fast.path(), "Rev", size, true);
        const double seconds = sortGroup(fast.path(), phonebook::sortByField);
        state.SetIterationTime(seconds);
        fastSeconds[state.range(0)] = seconds;
        if (size <= 1000) {
            Folder literal;
            fillPhoneBook(literal.path(), "Rev", size, true);
            bubbleSeconds[state.range(0)] = sortGroup(literal.path(), reference::literalBubbleSort);
            filesIdentical[state.range(0)] =
                testutil::readFile(fast.path() / "phone.dbf") == testutil::readFile(literal.path() / "phone.dbf") &&
                testutil::readFile(fast.path() / "phone.MDX") == testutil::readFile(literal.path() / "phone.MDX");
            if (!filesIdentical[state.range(0)])
                benchcheck::fail(state, "the files differ from the bubble sort's");
        }
    }
    state.counters["contacts"] = size;
}
BENCHMARK(BM_SortByFieldReversed)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int countRecords(const fs::path& folder, const char* table) {
    tables::Dataset dataset((folder / table).string());
    dataset.open();
    return dataset.visibleCount();
}

// quillpost --import of 100,000 lines into a new group, as a process from start to end; each run
// into a folder of its own, so that each imports into the same empty book.
void BM_Import100kThroughCommandLine(benchmark::State& state) {
    Folder input;
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "Contact " + std::to_string(i) + "," + std::to_string(5000000 + i) + ",UMC   050\r\n";
    const fs::path file = input.path() / "in.txt";
    testutil::writeFile(file, lines);
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const std::string command =
            "cd '" + folder.path().string() + "' && '" QP_PROGRAM "' --import Big '" + file.string() + "'";
        state.ResumeTiming();
        const auto start = Clock::now();
        const int code = std::system(command.c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (code != 0) {
            benchcheck::fail(state, "the import failed");
            break;
        }
        if (const int n = countRecords(folder.path(), "phone.dbf"); n != 100000) {
            benchcheck::fail(state, "the book holds " + std::to_string(n) + " contacts after the import, not 100000");
            break;
        }
    }
}
BENCHMARK(BM_Import100kThroughCommandLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The services the windows need; the folder becomes the working folder and holds the settings.
struct Services : testutil::ProgramServices {
    explicit Services(const fs::path& folder) : ProgramServices(folder) { fs::current_path(folder); }
};

// From creating the window (which opens both tables) to its first rows painted.
void BM_OpenPhoneBookOn100kGroup(benchmark::State& state) {
    Folder folder;
    fillPhoneBook(folder.path(), "Big", 100000, false);
    Services services(folder.path());
    for (auto _ : state) {
        const auto start = Clock::now();
        TForm2 book(services.context);
        book.show();
        const QPixmap shown = book.grab();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (book.findChild<QTableView*>(QStringLiteral("GPhone"))->model()->rowCount() != 100000) {
            benchcheck::fail(state, "the group is not shown whole");
            break;
        }
        benchmark::DoNotOptimize(shown.width());
    }
}
BENCHMARK(BM_OpenPhoneBookOn100kGroup)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double keystrokeMedian[2] = {};
double scanMedian = 0;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// One digit typed into the number field of the message page, on screen, until it is painted:
// the handler's lookup, the text rules, the status bar and the paint of what changed. Each digit
// is followed by a Backspace, outside the measured time, so the text stays short. Argument: the
// contacts in the book (0 or 100,000), for the ratio of the two.
void BM_LookupKeystrokeWithPaint(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    Folder folder;
    if (contacts > 0)
        fillPhoneBook(folder.path(), "Big", contacts, false);
    Services services(folder.path());
    Program program(services.context);
    if (!program.create()) {
        benchcheck::fail(state, "the program ended at start-up");
        return;
    }
    TForm1* main = services.context.form1;
    // Without settings the connection page is in front: the message page is what a user types on.
    auto* pages = main->findChild<ui::PageControl*>(QStringLiteral("PageControl1"));
    pages->setCurrentPage(main->findChild<QWidget*>(QStringLiteral("TabSheet1")));
    main->show();
    main->activateWindow();
    if (!QTest::qWaitForWindowExposed(main) || !QTest::qWaitForWindowActive(main))
        std::fprintf(stderr, "the main window was not shown and active in time\n");
    auto* number = main->findChild<QLineEdit*>(QStringLiteral("Nomber"));
    number->setFocus();
    QApplication::processEvents();
    if (!number->isVisible() || !number->hasFocus()) {
        benchcheck::fail(state, "the number field is not on screen with the focus");
        return;
    }
    PaintCounter painted;
    number->installEventFilter(&painted);
    auto key = [&](int code, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(number, &press);
        QApplication::processEvents(); // the paint
    };
    key(0, QStringLiteral("5")); // the tables and the index are read at the first lookup
    key(Qt::Key_Backspace, {});
    if (contacts > 0) {
        // "5000000" begins only the first contact's number: the lookup completes it.
        number->clear();
        for (const QChar c : QStringLiteral("5000000"))
            key(0, QString(c));
        if (number->text() != QStringLiteral("5000000")) {
            benchcheck::fail(state, "the lookup did not find the contact");
            return;
        }
        number->clear();
        key(0, QStringLiteral("5"));
        key(Qt::Key_Backspace, {});
    }
    std::vector<double> times;
    int digit = 0;
    for (auto _ : state) {
        const QString typed = QString::number(digit++ % 10);
        const int paintsBefore = painted.paints;
        const auto start = Clock::now();
        key(0, typed);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        if (painted.paints == paintsBefore) {
            benchcheck::fail(state, "the keystroke was not painted");
            break;
        }
        key(Qt::Key_Backspace, {});
        number->clear();
        QApplication::processEvents();
    }
    number->removeEventFilter(&painted);
    if (times.empty())
        return;
    keystrokeMedian[contacts > 0 ? 1 : 0] = median(times);
    state.counters["median_us"] = median(times) * 1e6;
    state.counters["min_us"] = *std::min_element(times.begin(), times.end()) * 1e6;

    // The bare scan of the same numbers in memory: how many begin with the typed digit.
    std::vector<std::string> numbers;
    for (int i = 0; i < 100000; ++i)
        numbers.push_back(std::to_string(5000000 + i));
    std::vector<double> scans;
    for (int round = 0; round < 200; ++round) {
        const std::string typed = std::to_string(round % 10);
        const auto start = Clock::now();
        int matches = 0;
        for (const std::string& n : numbers)
            matches += n.compare(0, typed.size(), typed) == 0;
        benchmark::DoNotOptimize(matches);
        scans.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    scanMedian = median(scans);
    program.destroy();
}
BENCHMARK(BM_LookupKeystrokeWithPaint)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchcheck::takeOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int i = 0; i < 2; ++i)
        if (fastSeconds[i] > 0 && bubbleSeconds[i] > 0)
            std::printf("%d contacts reversed: SortByField %.1f ms, literal bubble sort %.0f ms, %.0fx; files %s\n",
                        kSortSizes[i], fastSeconds[i] * 1e3, bubbleSeconds[i] * 1e3, bubbleSeconds[i] / fastSeconds[i],
                        filesIdentical[i] ? "identical" : "DIFFER");
    if (fastSeconds[1] > 0 && bubbleSeconds[1] > 0 && fastSeconds[2] > 0)
        std::printf("10000 contacts reversed: SortByField %.1f ms; the bubble sort, quadratic, about %.0f s from 1000 "
                    "(x100): about %.0fx\n",
                    fastSeconds[2] * 1e3, bubbleSeconds[1] * 100, bubbleSeconds[1] * 100 / fastSeconds[2]);
    if (keystrokeMedian[0] > 0 && keystrokeMedian[1] > 0) {
        std::printf("keystroke with its paint (%s), median: %.1f us in an empty book, %.1f us at 100000 contacts, "
                    "ratio %.2f; bare prefix scan of 100000 numbers %.1f us\n",
                    QGuiApplication::platformName().toUtf8().constData(), keystrokeMedian[0] * 1e6,
                    keystrokeMedian[1] * 1e6, keystrokeMedian[1] / keystrokeMedian[0], scanMedian * 1e6);
        benchcheck::goal("keystroke with its paint at 100000 contacts", keystrokeMedian[1] * 1e6, 200, "us");
        benchcheck::goal("keystroke at 100000 contacts / in an empty book", keystrokeMedian[1] / keystrokeMedian[0],
                         1.3, "x");
    }
    return benchcheck::exitCode();
}
