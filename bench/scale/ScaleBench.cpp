// The program with a large phone book and outbox against the same program with empty tables,
// each figure as a ratio taken in one run:
//   start-up to the main window's first paint, with 100,000 contacts and 10,000 queued messages,
//     against empty tables and against a bare Qt main window (and at 1,000,000 contacts);
//   queueing one message with 0, 10,000, 50,000 and 200,000 messages in the outbox;
//   memory per contact at 1,000,000 contacts (resident set of a process of its own, less that of
//     the same process on empty tables), with the main window and with the phone book window;
//   quillpost --import of 100,000 contacts into an empty book and into a book of 1,000,000.
// Offscreen unless QT_QPA_PLATFORM says otherwise. A failed check fails the run; a missed goal
// is printed, and fails the run too with --qp_goals.
#include "BenchCheck.h"
#include "scale/ScaleFixture.h"

#include "app/Program.h"
#include "gui/main/main.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/ArchiveWindow.h"
#include "ui/PageControl.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace scalebench;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---- start-up ----

std::string self;

// A process of this program from its start to the end of the first paint of its window: the
// program's main window on the folder, or a bare Qt main window without one. See startChild.
double startProcess(const fs::path& folder, benchmark::State& state) {
    const auto start = Clock::now();
    const std::string command = "'" + self + "' --qp_start_child '" + folder.string() + "'";
    const int code = std::system(command.c_str());
    const double taken = seconds(start);
    if (code != 0)
        benchcheck::fail(state, code == 3 << 8 ? "the phone book was read before the main window was up"
                                               : "a start-up process failed");
    return taken;
}

// The measured process: exits as soon as the window has been painted (3 when the phone book was
// read before that).
int startChild(const std::string& folder) {
    if (folder.empty()) {
        QMainWindow window;
        window.resize(330, 299);
        PaintWatch painted(&window);
        window.show();
        return painted.waitForFirst() ? 0 : 1;
    }
    Services services(folder);
    Program program(services.context);
    if (!program.create())
        return 1;
    PaintWatch painted(services.context.form1);
    services.context.form1->show();
    if (!painted.waitForFirst())
        return 1;
    const bool early = services.context.workspace->phoneBookLoaded();
    std::fflush(stdout);
    std::_Exit(early ? 3 : 0); // the windows' teardown is not part of the start
}

// Argument: contacts in the large book. Rounds of the three starts, taken in turn; at the end
// the large book is read as the first pause after the paint reads it, and checked.
void BM_StartUp(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    Folder empty, large;
    fillPhoneBook(large.path(), "Big", contacts);
    fillOutbox(large.path(), 10000);
    std::vector<double> bare, none, full;
    startProcess({}, state); // the first start after a build pays for reading the binary
    for (auto _ : state) {
        bare.push_back(startProcess({}, state));
        none.push_back(startProcess(empty.path(), state));
        full.push_back(startProcess(large.path(), state));
        state.SetIterationTime(full.back());
    }
    {
        Services services(large.path());
        Program program(services.context);
        if (!program.create() || !program.loadPhoneBook() ||
            services.context.workspace->contacts().visibleCount() != contacts)
            benchcheck::fail(state, "the phone book does not hold its contacts");
    }
    const std::string at = std::to_string(contacts) + " contacts, 10000 queued";
    report("start-up, bare main window", bare, "ms", 1e3);
    report("start-up, empty tables", none, "ms", 1e3);
    report("start-up, " + at, full, "ms", 1e3);
    state.counters["vs_empty"] = median(full) / median(none);
    state.counters["vs_bare"] = median(full) / median(bare);
    const std::string what = "start-up at " + std::to_string(contacts) + " contacts";
    if (contacts == 100000) {
        benchcheck::goal((what + " / empty tables").c_str(), median(full) / median(none), 1.3, "x");
        benchcheck::goal((what + " / bare main window").c_str(), median(full) / median(bare), 2.0, "x");
    } else {
        std::printf("RATIO %s / empty tables: %.2fx, / bare main window: %.2fx\n", what.c_str(),
                    median(full) / median(none), median(full) / median(bare));
    }
}
BENCHMARK(BM_StartUp)->Arg(100000)->Arg(1000000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- queueing ----

// One message queued with the outbox button, the archive window hidden, as the user does it.
// Queues messages with the program on the folder; false when it could not.
bool queueMessages(const fs::path& folder, int count, std::vector<double>& times) {
    Services services(folder);
    Program program(services.context);
    if (!program.create())
        return false;
    TForm1* main = services.context.form1;
    main->findChild<ui::PageControl*>(QStringLiteral("PageControl1"))
        ->setCurrentPage(main->findChild<QWidget*>(QStringLiteral("TabSheet1")));
    main->show();
    QApplication::processEvents();
    main->SelectOperatorByKey("UMC   050");
    main->findChild<QLineEdit*>(QStringLiteral("Nomber"))->setText(QStringLiteral("1234567"));
    auto* body = main->findChild<QPlainTextEdit*>(QStringLiteral("BodyMessage"));
    auto* button = main->findChild<QToolButton*>(QStringLiteral("BtnOut"));
    tables::Dataset& outbox = services.context.workspace->DSOut;
    const int before = outbox.visibleCount();
    for (int i = 0; i < count; ++i) {
        body->setPlainText(QStringLiteral("See you at the station at %1").arg(i));
        QApplication::processEvents();
        const auto start = Clock::now();
        main->ToOutClick(button);
        QApplication::processEvents();
        times.push_back(seconds(start));
    }
    const bool queued = outbox.visibleCount() == before + count && !services.context.form6->isVisible();
    program.destroy();
    return queued;
}

// One message queued with the outbox button, the archive window hidden, as the user does it.
// The four outbox sizes take turns, round by round, so that a shared machine's slower moments
// fall on all of them alike.
void BM_QueueingFlatInOutboxSize(benchmark::State& state) {
    const int sizes[] = {0, 10000, 50000, 200000};
    std::vector<std::unique_ptr<Folder>> folders;
    for (const int size : sizes) {
        folders.push_back(std::make_unique<Folder>());
        addOperator(folders.back()->path(), "UMC", "050", "sms.umc.test");
        fillOutbox(folders.back()->path(), size);
    }
    std::vector<std::vector<double>> times(std::size(sizes));
    for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < std::size(sizes); ++i)
            if (!queueMessages(folders[i]->path(), 30, times[i])) {
                benchcheck::fail(state, "the messages were not queued with the archive hidden");
                return;
            }
    std::vector<double> medians, minimums;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        report("queueing one message, " + std::to_string(sizes[i]) + " in the outbox", times[i], "ms", 1e3);
        medians.push_back(median(times[i]));
        minimums.push_back(*std::min_element(times[i].begin(), times[i].end()));
    }
    for (auto _ : state)
        state.SetIterationTime(medians.back());
    state.counters["200k_vs_0"] = medians.back() / medians.front();
    std::printf("RATIO queueing at 10000 / 0: %.2fx, 50000 / 0: %.2fx (medians); of the fastest: 10000 / 0: %.2fx, "
                "50000 / 0: %.2fx, 200000 / 0: %.2fx\n",
                medians[1] / medians[0], medians[2] / medians[0], minimums[1] / minimums[0], minimums[2] / minimums[0],
                minimums[3] / minimums[0]);
    benchcheck::goal("queueing at 200000 in the outbox / at 0", medians[3] / medians[0], 1.2, "x");
}
BENCHMARK(BM_QueueingFlatInOutboxSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- memory ----

// Runs this program on a folder in a process of its own (see rssChild) and reads its figures.
std::vector<long> childFigures(const fs::path& folder) {
    const std::string command = "'" + self + "' --qp_rss_child '" + folder.string() + "'";
    std::vector<long> figures;
    if (FILE* out = popen(command.c_str(), "r")) {
        long value = 0;
        while (std::fscanf(out, "%ld", &value) == 1)
            figures.push_back(value);
        if (pclose(out) != 0)
            figures.clear();
    }
    return figures;
}

void BM_MemoryPerContactAt1M(benchmark::State& state) {
    constexpr int kContacts = 1000000;
    Folder empty, large;
    fillPhoneBook(large.path(), "Big", kContacts);
    std::vector<double> mainWindow, lookup, book, paint;
    for (auto _ : state) {
        const std::vector<long> none = childFigures(empty.path());
        const std::vector<long> full = childFigures(large.path());
        if (none.size() != 4 || full.size() != 4) {
            benchcheck::fail(state, "a measuring process failed");
            return;
        }
        mainWindow.push_back(double(full[0] - none[0]) * 1024 / kContacts);
        lookup.push_back(double(full[1] - none[1]) * 1024 / kContacts);
        book.push_back(double(full[2] - none[2]) * 1024 / kContacts);
        paint.push_back(double(full[3]) / 1e3);
        state.SetIterationTime(double(full[3]) / 1e6);
    }
    report("bytes per contact at 1M, main window, tables read", mainWindow, "B", 1);
    report("bytes per contact at 1M, after a lookup", lookup, "B", 1);
    report("bytes per contact at 1M, phone book window shown", book, "B", 1);
    report("phone book window's first paint on a group of 1M", paint, "ms", 1);
    benchcheck::goal("bytes per contact at 1M, phone book window shown", median(book), 200, "B");
}
BENCHMARK(BM_MemoryPerContactAt1M)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The measuring process: the program on the folder, its tables read as after the first pause,
// then a lookup, then the phone book window. Prints the resident set in KiB after each of the
// three and the window's time to its first paint in microseconds.
int rssChild(const fs::path& folder) {
    Services services(folder);
    Program program(services.context);
    if (!program.create())
        return 1;
    TForm1* main = services.context.form1;
    main->show();
    QApplication::processEvents();
    if (!program.loadPhoneBook())
        return 1;
    QApplication::processEvents();
    std::printf("%ld\n", residentKiB());
    services.context.workspace->lookup().byNumber("5");
    std::printf("%ld\n", residentKiB());
    const auto start = Clock::now();
    PaintWatch painted(services.context.form2);
    services.context.form2->show();
    painted.waitForFirst();
    const auto paintUs = static_cast<long>(seconds(start) * 1e6);
    QApplication::processEvents();
    std::printf("%ld\n%ld\n", residentKiB(), paintUs);
    std::fflush(stdout);
    std::_Exit(0); // the figures are out; tearing a million contacts down is not measured
}

// ---- import ----

struct ProcessRun {
    double seconds = 0;
    long maxResidentKiB = 0;
    int code = -1;
};

// A process's peak memory counts what the process held before it started the program, so the
// program is started from a small process of this program's own (runMeasured), not from this
// one, which holds large books by now.
ProcessRun runProcess(const fs::path& folder, const std::vector<std::string>& args) {
    std::string command = "'" + self + "' --qp_run_measured '" + folder.string() + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    ProcessRun run;
    if (FILE* out = popen(command.c_str(), "r")) {
        if (std::fscanf(out, "%lf %ld %d", &run.seconds, &run.maxResidentKiB, &run.code) != 3)
            run.code = -1;
        pclose(out);
    }
    return run;
}

// Starts argv in folder, waits for it, and prints its time in seconds, its peak resident set in
// KiB and its exit code.
int runMeasured(const char* folder, char** argv) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program's own report would mix with the figures this process prints on the same pipe.
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(folder) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 1;
    std::printf("%f %ld %d\n", seconds(start), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

void BM_Import100kIntoLargeBook(benchmark::State& state) {
    constexpr int kLarge = 1000000;
    Folder input, template1M;
    const fs::path lines = input.path() / "in.txt";
    writeImportFile(lines, 100000);
    fillPhoneBook(template1M.path(), "Big", kLarge);
    std::vector<double> intoEmpty, intoLarge, memEmpty, memLarge;
    for (auto _ : state) {
        for (const bool large : {false, true}) {
            Folder folder;
            if (large)
                copyPhoneBook(template1M.path(), folder.path());
            const ProcessRun run = runProcess(folder.path(), {QP_PROGRAM, "--import", "New", lines.string()});
            const int expected = 100000 + (large ? kLarge : 0);
            if (run.code != 0 || countRecords(folder.path(), "phone.dbf") != expected) {
                benchcheck::fail(state, "the import failed or lost contacts");
                return;
            }
            (large ? intoLarge : intoEmpty).push_back(run.seconds);
            (large ? memLarge : memEmpty).push_back(double(run.maxResidentKiB) / 1024);
        }
        state.SetIterationTime(intoLarge.back());
    }
    report("import of 100000 into an empty book", intoEmpty, "ms", 1e3);
    report("import of 100000 into a book of 1M", intoLarge, "ms", 1e3);
    report("import's peak memory, empty book", memEmpty, "MB", 1);
    report("import's peak memory, book of 1M", memLarge, "MB", 1);
    benchcheck::goal("import of 100000 into 1M / into an empty book", median(intoLarge) / median(intoEmpty), 2.0, "x");
}
BENCHMARK(BM_Import100kIntoLargeBook)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--qp_run_measured")
        return runMeasured(argv[2], argv + 3);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    self = fs::canonical("/proc/self/exe").string();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    if (argc == 3 && std::string(argv[1]) == "--qp_rss_child")
        return rssChild(argv[2]);
    if (argc >= 2 && std::string(argv[1]) == "--qp_start_child")
        return startChild(argc == 3 ? argv[2] : "");
    benchcheck::takeOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchcheck::exitCode();
}
