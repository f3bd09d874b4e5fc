// The archive window with 50,000 sent messages: opening it (the view switch and the first
// paint of the grid) and one keystroke in its search box: the first one, a later one, and one
// typed at the very moment of opening, which has to read the texts of the whole archive first.
// Goals: opening at most 50 ms, a keystroke at most 20 ms.
#include "BenchCheck.h"
#include "app/Program.h"
#include "gui/AppContext.h"
#include "gui/sending/ArchiveView.h"
#include "gui/sending/ArchiveWindow.h"
#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "tables/Schemas.h"
#include "util/DataFolder.h"
#include "util/ProgramServices.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kSentMessages = 50000;
constexpr int kMessagesWithV = kSentMessages / 4; // to Vera and to Ivan; no text holds a "v"

// The five tables in a folder of their own, the sent archive filled, and the program's windows.
class ArchiveProgram {
public:
    ArchiveProgram() {
        fillSentArchive();
        program_ = std::make_unique<Program>(context_);
        if (!program_->create())
            throw std::runtime_error("the program ended at start-up");
    }
    ~ArchiveProgram() {
        program_->destroy();
        program_.reset();
    }

    TForm6& archive() { return *context_.form6; }
    QLineEdit& searchBox() { return *context_.form6->findChild<QLineEdit*>(QStringLiteral("Find")); }
    // The archive keeps the texts it read while the table stays as it is; showing the other
    // table in between lets them go, as a change of the table does.
    void forgetSearchTexts() {
        showOutbox();
        context_.form6->findChild<QComboBox*>(QStringLiteral("mes"))->setCurrentIndex(1);
    }
    bool searching() const {
        auto* grid = context_.form6->findChild<QAbstractItemView*>(QStringLiteral("DBGrid1"));
        auto* view = qobject_cast<ArchiveView*>(grid->model());
        return view && view->searching();
    }
    void showOutbox() { context_.form6->findChild<QComboBox*>(QStringLiteral("mes"))->setCurrentIndex(0); }

private:
    static void fillSentArchive() {
        tables::Dataset sent("sent.DBF");
        sent.open();
        const char* names[] = {"Anna", "Boris", "Vera", "Gleb", "Daria", "Egor", "Zoya", "Ivan"};
        for (int i = 0; i < kSentMessages; ++i) {
            tables::MessageRecord r;
            r.date = tables::Date{2020 + i % 7, 1 + i % 12, 1 + i % 28};
            r.time = "10:00:00";
            r.name = std::string(names[i % 8]) + " " + std::to_string(i);
            r.nomb = std::to_string(5000000 + i);
            r.oper = "UMC   050";
            r.message = "Message number " + std::to_string(i) + ": see you at the station at " +
                        std::to_string(i % 24) + " o'clock";
            r.from = "me@mail.test";
            sent.insert();
            tables::writeMessage(sent, r);
            sent.post();
        }
        sent.close();
    }

    testutil::DataFolder folder_;
    testutil::WorkingFolder cwd_{folder_.path()};
    testutil::ProgramServices services_{folder_.path()};
    AppContext& context_ = services_.context;
    std::unique_ptr<Program> program_;
};

// Made at the first benchmark that needs it and destroyed before the QApplication, which its
// windows need to the end.
std::unique_ptr<ArchiveProgram> shared;

ArchiveProgram& program() {
    if (!shared)
        shared = std::make_unique<ArchiveProgram>();
    return *shared;
}

int gridRows(ArchiveProgram& p) {
    return p.archive().findChild<QAbstractItemView*>(QStringLiteral("DBGrid1"))->model()->rowCount();
}

// Opening as the main window's button does: the view switch, then the window shown and painted.
void BM_OpenWith50000Sent(benchmark::State& state) {
    ArchiveProgram& p = program();
    p.searchBox().clear();
    for (auto _ : state) {
        p.archive().ShowArchive();
        QApplication::processEvents();
        state.PauseTiming();
        if (gridRows(p) != kSentMessages) {
            benchcheck::fail(state, "the grid does not show the whole archive");
            break;
        }
        p.archive().hide();
        p.showOutbox(); // so that each opening switches to the sent archive, as the first one after start does
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWith50000Sent)->Unit(benchmark::kMillisecond);

// The first letter typed a quarter of a second after opening (a person is slower): the texts
// were read in the pauses of the event loop meanwhile.
void BM_FirstSearchKeystroke(benchmark::State& state) {
    ArchiveProgram& p = program();
    for (auto _ : state) {
        state.PauseTiming();
        p.searchBox().clear();
        p.forgetSearchTexts();
        p.archive().ShowArchive();
        QTest::qWait(250);
        state.ResumeTiming();
        QTest::keyClick(&p.searchBox(), Qt::Key_V);
        QApplication::processEvents();
        state.PauseTiming();
        while (p.searching())
            QApplication::processEvents();
        if (gridRows(p) != kMessagesWithV) {
            benchcheck::fail(state, "the search found " + std::to_string(gridRows(p)) +
                                        " messages, not those to Vera and Ivan");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

// The worst case: a letter typed at the very moment the window opened, before any pause. The
// keystroke shows what it found among the texts it had time to read; the rest follows, and
// untilComplete times it until the view holds every message found (no goal: the window
// answers meanwhile).
void typeAtOpening(benchmark::State& state, bool untilComplete) {
    ArchiveProgram& p = program();
    for (auto _ : state) {
        state.PauseTiming();
        p.searchBox().clear();
        p.forgetSearchTexts();
        p.archive().ShowArchive();
        state.ResumeTiming();
        QTest::keyClick(&p.searchBox(), Qt::Key_V);
        do
            QApplication::processEvents();
        while (untilComplete && p.searching());
        if (untilComplete && gridRows(p) != kMessagesWithV) {
            benchcheck::fail(state, "the completed search misses messages to Vera or Ivan");
            break;
        }
    }
}
void BM_SearchKeystrokeAtOnce(benchmark::State& state) {
    typeAtOpening(state, false);
}
BENCHMARK(BM_SearchKeystrokeAtOnce)->Unit(benchmark::kMillisecond);
void BM_SearchAtOnceUntilComplete(benchmark::State& state) {
    typeAtOpening(state, true);
}
BENCHMARK(BM_SearchAtOnceUntilComplete)->Unit(benchmark::kMillisecond);

// A further letter: the texts are already at hand.
void BM_NextSearchKeystroke(benchmark::State& state) {
    ArchiveProgram& p = program();
    p.searchBox().clear();
    p.archive().ShowArchive();
    QTest::keyClick(&p.searchBox(), Qt::Key_S);
    QApplication::processEvents();
    for (auto _ : state) {
        QTest::keyClick(&p.searchBox(), Qt::Key_T);
        QApplication::processEvents();
        state.PauseTiming();
        QTest::keyClick(&p.searchBox(), Qt::Key_Backspace);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NextSearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchcheck::takeOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return benchcheck::exitCode();
}
