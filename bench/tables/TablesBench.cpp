// Speed of the table layer on a phone book of 100,000 contacts: opening and scanning it, posting one
// more contact with the index kept valid, and the same scan by python3-dbfread for comparison.

#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "util/RawPhoneBook.h"
#include "util/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int kContacts = 100000;

tables::DatasetOptions phoneOptions() {
    tables::DatasetOptions o;
    o.indexFile = "phone.MDX";
    o.indexTag = "CAT";
    return o;
}

// phone.dbf of kContacts contacts in 40 groups, written directly, and its index.
void makePhoneBook(const std::filesystem::path& folder) {
    tables::createTable(folder, tables::phoneSchema());
    testutil::writeRawContacts(folder, kContacts, [](int i) {
        return testutil::RawContact{"Group " + std::to_string(i * 7 % 40), "Contact number " + std::to_string(i),
                                    5000000 + i, "UMC   050"};
    });
    tables::Dataset phone((folder / "phone.dbf").string(), phoneOptions()); // writes the index
    phone.open();
}

// Made at the first benchmark that needs it; removed when the benchmarks end.
struct PhoneBook {
    testutil::TempDir folder;
    PhoneBook() { makePhoneBook(folder.path()); }
};

const std::filesystem::path& phoneBook() {
    static const PhoneBook book;
    return book.folder.path();
}

std::size_t scan(const std::filesystem::path& folder, bool indexed = true) {
    tables::Dataset phone((folder / "phone.dbf").string(), indexed ? phoneOptions() : tables::DatasetOptions{});
    phone.open();
    std::size_t bytes = 0;
    for (phone.first(); !phone.eof(); phone.next())
        bytes += phone.fieldText(1).size() + phone.fieldText(2).size();
    return bytes;
}

void BM_OpenAndScan100kContacts(benchmark::State& state) {
    const auto& folder = phoneBook();
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(folder));
}
BENCHMARK(BM_OpenAndScan100kContacts)->Unit(benchmark::kMillisecond);

// Opening alone: the records read in and the index compared with them.
void BM_Open100kContacts(benchmark::State& state) {
    const auto& folder = phoneBook();
    for (auto _ : state) {
        tables::Dataset phone((folder / "phone.dbf").string(), phoneOptions());
        phone.open();
        benchmark::DoNotOptimize(phone.visibleCount());
    }
}
BENCHMARK(BM_Open100kContacts)->Unit(benchmark::kMillisecond);

// The same without the index: file order, and no comparison of the index with the table at open.
void BM_OpenAndScan100kContactsInFileOrder(benchmark::State& state) {
    const auto& folder = phoneBook();
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(folder, false));
}
BENCHMARK(BM_OpenAndScan100kContactsInFileOrder)->Unit(benchmark::kMillisecond);

void BM_PostContactInto100k(benchmark::State& state) {
    const auto& folder = phoneBook();
    tables::Dataset phone((folder / "phone.dbf").string(), phoneOptions());
    phone.open();
    int i = 0;
    for (auto _ : state) {
        phone.insert();
        phone.setFieldText("CAT", "Group " + std::to_string(i++ % 40));
        phone.setFieldText("NAME", "New contact");
        phone.setFieldText("PHONE", "0501234567");
        phone.setFieldText("OPER", "UMC   050");
        phone.post();
    }
}
BENCHMARK(BM_PostContactInto100k)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// python3-dbfread reading the same records, timed inside Python (interpreter start excluded), once.
void BM_DbfreadScanForComparison(benchmark::State& state) {
    const auto& folder = phoneBook();
    const std::string command = std::string(QP_PYTHON) +
                                " -c 'import sys, time, dbfread\n"
                                "t = time.perf_counter()\n"
                                "n = sum(len(r[\"NAME\"]) for r in dbfread.DBF(sys.argv[1], encoding=\"cp1251\"))\n"
                                "print(time.perf_counter() - t)' '" +
                                (folder / "phone.dbf").string() + "'";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = 0;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1)
            state.SkipWithError("python3-dbfread did not run");
        if (pipe)
            pclose(pipe);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scan(folder));
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["dbfread_ms"] = seconds * 1000;
        state.counters["ours_ms"] = ours * 1000;
        state.counters["ratio"] = seconds / ours;
    }
}
BENCHMARK(BM_DbfreadScanForComparison)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
