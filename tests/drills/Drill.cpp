// Crash drills: a process of ours is killed with SIGKILL at a random moment of its work, and what it leaves
// must be whole: every table passes the start-up check once the program has opened it, python3-dbfread reads
// the tables, phone.MDX agrees with phone.dbf, the settings file loads, and nothing the writer had reported as
// done is lost.
//   drill [--rounds N] [--seed S]
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "tables/TableCheck.h"
#include "util/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tables::Dataset;
using tables::DatasetOptions;

int failures = 0;
long stepsDone = 0; // steps the writers reported before their kills, over all rounds

void fail(int round, const std::string& what) {
    std::fprintf(stderr, "round %d: %s\n", round, what.c_str());
    ++failures;
}

std::string message(int i) {
    return "message " + std::to_string(i) + " " + std::string(std::size_t(100 + i * 37 % 900), 'm');
}

// Runs work in a child that reports each finished step as a number on a pipe; kills it after `after` and
// returns the last number it reported (-1 for none).
template <typename Work> int runAndKill(Work work, std::chrono::microseconds after) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        try {
            work([&](int step) { (void)!write(pipeFds[1], &step, sizeof step); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            _exit(3);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::this_thread::sleep_for(after);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    int last = -1, step = 0;
    while (read(pipeFds[0], &step, sizeof step) == sizeof step)
        last = step;
    close(pipeFds[0]);
    stepsDone += last + 1;
    return last;
}

bool dbfreadAccepts(const fs::path& table) {
    const std::string command = std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/dbfread_dump.py '" +
                                table.string() + "' cp1251 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Queueing messages with their memo texts while the phone book changes under its index.
void queueingRound(int round, const fs::path& folder, std::chrono::microseconds after) {
    tables::createAllTables(folder);
    const DatasetOptions phoneOptions{false, "phone.MDX", "CAT"};
    const int reported = runAndKill(
        [&](auto report) {
            Dataset out((folder / "mesoff.DBF").string());
            Dataset phone((folder / "phone.dbf").string(), phoneOptions);
            out.open();
            phone.open();
            for (int i = 0;; ++i) {
                out.insert();
                out.setFieldText("NOMB", std::to_string(i));
                out.setFieldText("MESSAGE", message(i));
                out.post();
                report(i);
                phone.insert();
                phone.setFieldText("CAT", "group " + std::to_string(i % 7));
                phone.setFieldText("NAME", "name " + std::to_string(i));
                phone.post();
                if (i % 3 == 2) {
                    phone.first();
                    phone.edit();
                    phone.setFieldText("CAT", "group " + std::to_string(i % 5));
                    phone.post();
                }
                if (i % 5 == 4) {
                    phone.last();
                    phone.deleteRecord();
                }
            }
        },
        after);

    for (const char* table : {"mesoff.DBF", "phone.dbf"})
        if (!dbfreadAccepts(folder / table))
            fail(round, std::string("python3-dbfread cannot read ") + table);
    try {
        // The program's start opens the phone book, which repairs an index a kill left behind.
        Dataset phone((folder / "phone.dbf").string(), phoneOptions);
        phone.open();
        Dataset out((folder / "mesoff.DBF").string());
        out.open();
        std::set<int> queued;
        for (out.first(); !out.eof(); out.next()) {
            const int i = std::stoi(out.fieldText("NOMB"));
            queued.insert(i);
            if (out.fieldText("MESSAGE") != message(i))
                fail(round, "the text of message " + std::to_string(i) + " is damaged");
        }
        for (int i = 0; i <= reported; ++i)
            if (!queued.count(i))
                fail(round, "message " + std::to_string(i) + " was queued and is lost");
    } catch (const std::exception& e) {
        fail(round, std::string("the tables do not open: ") + e.what());
    }
    for (const auto& fault : tables::checkTables(folder))
        fail(round, "check: " + fault);
}

// Saving the settings over and over.
void settingsRound(int round, const fs::path& folder, std::chrono::microseconds after) {
    const fs::path file = folder / "user.reg";
    const int reported = runAndKill(
        [&](auto report) {
            settings::UserRegistry registry(file);
            for (int i = 0;; ++i) {
                registry.writeString("Software\\Quillpost", "Host", "host " + std::to_string(i));
                registry.writeBinary("Software\\Quillpost", "Blob", std::vector<std::uint8_t>(std::size_t(i % 300), 1));
                registry.save();
                report(i);
            }
        },
        after);
    settings::UserRegistry registry(file);
    registry.load();
    if (registry.damageNote())
        fail(round, *registry.damageNote());
    const auto host = registry.readString("Software\\Quillpost", "Host");
    if (reported >= 0 && host != "host " + std::to_string(reported) && host != "host " + std::to_string(reported + 1))
        fail(round, "the settings hold " + host.value_or("nothing") + " after save " + std::to_string(reported));
    // The next save takes away what the killed one left.
    registry.save();
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "user.reg")
            fail(round, "left behind: " + entry.path().filename().string());
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    std::mt19937 rng(seed);
    const testutil::TempDir base;
    for (int round = 0; round < rounds; ++round) {
        const fs::path folder = base / std::to_string(round);
        fs::create_directories(folder);
        const std::chrono::microseconds after(std::uniform_int_distribution<int>(2000, 150000)(rng));
        if (round % 2 == 0)
            queueingRound(round, folder, after);
        else
            settingsRound(round, folder, after);
        fs::remove_all(folder);
    }
    std::printf("%d rounds (seed %u), %ld steps done before the kills, %d faults\n", rounds, seed, stepsDone, failures);
    return failures == 0 ? 0 : 1;
}
