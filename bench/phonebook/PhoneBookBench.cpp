// The phone book at scale: SortByField against the literal bubble sort it replaces, importing
// 100,000 contacts through quillpost --import, opening the phone book window on a group of
// 100,000, and one keystroke of the lookup while typing against a bare scan of the same data.
// It has a main of its own: the windows need a QApplication.

#include "app/Program.h"
#include "gui/AppContext.h"
#include "gui/main/main.h"
#include "gui/phonebook/phone.h"
#include "phonebook/LiteralBubbleSort.h"
#include "phonebook/SortByField.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "util/FixedClock.h"
#include "util/ScriptedDialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A fresh folder with the five empty tables; removed at the end.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quillpost-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        path_ = pattern;
        for (const tables::TableSchema* schema : tables::allSchemas())
            tables::createTable(path_, *schema);
    }
    ~Folder() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes count contacts of one group straight into phone.dbf (and one group record), then lets
// the table layer build the index. Names run backwards when reversed.
void fillPhoneBook(const fs::path& folder, const std::string& group, int count, bool reversed) {
    fs::remove(folder / "phone.MDX");
    std::string bytes = readAll(folder / "phone.dbf");
    bytes.pop_back(); // end-of-file byte
    char rec[160];
    for (int i = 0; i < count; ++i) {
        const int n = reversed ? count - i : i;
        std::snprintf(rec, sizeof rec, " %-30s%-50s%11d%-30s", group.c_str(),
                      ("Contact " + std::to_string(100000 + n)).c_str(), 5000000 + n, "UMC   050");
        bytes.append(rec, 122);
    }
    bytes += '\x1A';
    const std::uint32_t records = static_cast<std::uint32_t>(count);
    std::memcpy(&bytes[4], &records, 4);
    std::ofstream(folder / "phone.dbf", std::ios::binary) << bytes;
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
            if (readAll(fast.path() / "phone.dbf") != readAll(literal.path() / "phone.dbf") ||
                readAll(fast.path() / "phone.MDX") != readAll(literal.path() / "phone.MDX"))
                state.SkipWithError("the files differ from the bubble sort's");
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

// quillpost --import of 100,000 lines into a new group, as a process from start to end.
void BM_Import100kThroughCommandLine(benchmark::State& state) {
    Folder folder;
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "Contact " + std::to_string(i) + "," + std::to_string(5000000 + i) + ",UMC   050\r\n";
    std::ofstream(folder.path() / "in.txt", std::ios::binary) << lines;
    const std::string command = "cd '" + folder.path().string() + "' && '" QP_PROGRAM "' --import Big in.txt";
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the import failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_Import100kThroughCommandLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

class NoKeyboard : public settings::KeyboardLayout {
public:
    std::string activeLayoutId() const override { return "00000409"; }
    bool activate(std::string_view) override { return false; }
};

// The services the windows need, in a folder of their own.
struct Services {
    explicit Services(const fs::path& folder) {
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        fs::current_path(folder);
        registry = std::make_unique<settings::UserRegistry>();
        protector = std::make_unique<settings::PasswordProtector>();
        context.dialogs = &dialogs;
        context.clock = &clock;
        context.registry = registry.get();
        context.protector = protector.get();
        context.keyboard = &keyboard;
        context.executableDir = QString::fromStdString((folder / "bin").string());
    }
    ui::ScriptedDialogs dialogs;
    ui::FixedClock clock{QDate(2026, 12, 22), QTime(14, 5, 9)};
    NoKeyboard keyboard;
    std::unique_ptr<settings::UserRegistry> registry;
    std::unique_ptr<settings::PasswordProtector> protector;
    AppContext context;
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
        if (book.findChild<QTableView*>(QStringLiteral("GPhone"))->model()->rowCount() != 100000)
            state.SkipWithError("the group is not shown whole");
        benchmark::DoNotOptimize(shown.width());
    }
}
BENCHMARK(BM_OpenPhoneBookOn100kGroup)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double keystrokeMedian = 0;
double scanMedian = 0;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One digit typed into the focused number field: the handler's lookup and the text rules. Each
// digit is followed by a Backspace, outside the measured time, so the text stays short.
void BM_LookupKeystrokeWith100kContacts(benchmark::State& state) {
    Folder folder;
    fillPhoneBook(folder.path(), "Big", 100000, false);
    Services services(folder.path());
    Program program(services.context);
    const auto startup = Clock::now();
    if (!program.create()) {
        state.SkipWithError("the program ended at start-up");
        return;
    }
    state.counters["startup_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - startup).count();
    TForm1* main = services.context.form1;
    main->show();
    main->activateWindow();
    QApplication::processEvents();
    auto* number = main->findChild<QLineEdit*>(QStringLiteral("Nomber"));
    number->setFocus();
    auto key = [&](int code, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(number, &press);
    };
    key(0, QStringLiteral("5")); // the index is built at the first lookup
    key(Qt::Key_Backspace, {});
    std::vector<double> times;
    int digit = 0;
    for (auto _ : state) {
        const QString typed = QString::number(digit++ % 10);
        const auto start = Clock::now();
        key(0, typed);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        key(Qt::Key_Backspace, {});
        number->clear();
    }
    keystrokeMedian = median(times);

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
    state.counters["median_us"] = keystrokeMedian * 1e6;
    state.counters["bare_scan_median_us"] = scanMedian * 1e6;
    program.destroy();
}
BENCHMARK(BM_LookupKeystrokeWith100kContacts)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int i = 0; i < 2; ++i)
        if (fastSeconds[i] > 0 && bubbleSeconds[i] > 0)
            std::printf(
                "%d contacts reversed: SortByField %.1f ms, literal bubble sort %.0f ms, %.0fx; files identical\n",
                kSortSizes[i], fastSeconds[i] * 1e3, bubbleSeconds[i] * 1e3, bubbleSeconds[i] / fastSeconds[i]);
    if (fastSeconds[1] > 0 && bubbleSeconds[1] > 0 && fastSeconds[2] > 0)
        std::printf("10000 contacts reversed: SortByField %.1f ms; the bubble sort, quadratic, about %.0f s from 1000 "
                    "(x100): about %.0fx\n",
                    fastSeconds[2] * 1e3, bubbleSeconds[1] * 100, bubbleSeconds[1] * 100 / fastSeconds[2]);
    if (keystrokeMedian > 0 && scanMedian > 0)
        std::printf("keystroke median %.1f us, bare prefix scan %.1f us, ratio %.2f\n", keystrokeMedian * 1e6,
                    scanMedian * 1e6, keystrokeMedian / scanMedian);
    return 0;
}
