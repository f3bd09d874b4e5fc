// quillpost-init: creates the program's five empty tables in a folder, or checks the tables there.
//
//   quillpost-init [--sample-operators] FOLDER
//   quillpost-init --check FOLDER
//   quillpost-init --help

#include "tables/Dataset.h"
#include "tables/FileName.h"
#include "tables/Schemas.h"
#include "tables/TableCheck.h"
#include "tables/TableError.h"
#include "text/Codepage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct SampleOperator {
    const char* oper; // UTF-8
    const char* pred;
    const char* post;
};

// Examples only, to be replaced by the real gateways of one's operators: every domain is a reserved
// example name, so a message to one of them reaches no real gateway. Keys and code + domain pairs
// are all distinct, so each entry addresses its own gateway.
constexpr SampleOperator kSamples[] = {
    {"UMC (example)", "050", "@sms.umc.example"},
    {"Kyivstar (example)", "067", "@sms.kyivstar.example"},
    {"Beeline (example)", "8903", "@sms.beeline.example"},
    {"Example Mobile", "", "@sms.example.org"},
};

// The manual page's options and exit statuses are checked against this text.
const char* const kHelp = "Usage: quillpost-init [--sample-operators] FOLDER\n"
                          "       quillpost-init --check FOLDER\n"
                          "Creates the five empty tables of Quillpost in FOLDER (made, readable only by you, when\n"
                          "missing), or checks the tables there.\n"
                          "\n"
                          "Options:\n"
                          "  --sample-operators  Also write a few example operators.\n"
                          "  --check             Check the tables in FOLDER and print every fault found.\n"
                          "  -h, --help          Show this help and exit.\n"
                          "\n"
                          "Exit status:\n"
                          "  0  the tables were created, or are sound\n"
                          "  1  nothing was created, or a fault was found\n"
                          "  2  the command line is wrong\n";

int usage() {
    std::fputs(kHelp, stderr);
    return 2;
}

int check(const std::filesystem::path& folder) {
    const tables::TableCheckResult result = tables::checkTablesAndTags(folder);
    for (const auto& fault : result.faults)
        std::printf("%s\n", codepage::cp1251ToUtf8(fault).c_str());
    for (const auto& note : result.notes)
        std::printf("note: %s\n", codepage::cp1251ToUtf8(note).c_str());
    if (!result.faults.empty())
        return 1;
    std::printf("All tables in %s are sound\n", folder.string().c_str());
    return 0;
}

void addSamples(const std::filesystem::path& folder) {
    tables::DatasetOptions options;
    options.oemText = true;
    tables::Dataset table((folder / tables::operatorSchema().fileName).string(), options);
    table.open();
    for (const auto& s : kSamples) {
        table.insert();
        table.setFieldText("OPER", codepage::utf8ToCp1251(s.oper));
        table.setFieldText("PRED", s.pred);
        table.setFieldText("POST", s.post);
        table.post();
    }
    table.close();
}

int init(const std::filesystem::path& folder, bool samples) {
    std::error_code ec;
    // A missing folder is made as a data folder of the program is: readable only by its owner. Folders
    // above it are made too, with the usual permissions.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        if (folder.has_parent_path() && folder.parent_path() != folder)
            std::filesystem::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "quillpost-init: cannot create %s: %s\n", folder.string().c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "quillpost-init: %s is not a folder\n", folder.string().c_str());
        return 1;
    }
    // Nothing is created when any of the files is there already, in whatever letter case.
    std::vector<std::string> existing;
    for (const auto* schema : tables::allSchemas())
        for (const std::string& name : {schema->fileName, schema->memoFile, schema->indexFile})
            if (!name.empty())
                if (auto found = tables::findFileNoCase(folder, name))
                    existing.push_back(found->filename().string());
    if (!existing.empty()) {
        std::string list;
        for (const auto& name : existing)
            list += (list.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "quillpost-init: %s already holds %s; nothing was created\n", folder.string().c_str(),
                     list.c_str());
        return 1;
    }
    for (const auto* schema : tables::allSchemas()) {
        try {
            tables::createTable(folder, *schema);
        } catch (const tables::TableError& e) {
            std::fprintf(stderr, "quillpost-init: %s\n", e.what());
            return 1;
        }
    }
    if (samples) {
        try {
            addSamples(folder);
        } catch (const tables::TableError& e) {
            std::fprintf(stderr, "quillpost-init: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool samples = false;
    bool checkOnly = false;
    std::string folder;
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--sample-operators")
            samples = true;
        else if (a == "--check")
            checkOnly = true;
        else if (!a.empty() && a[0] == '-')
            return usage();
        else if (folder.empty())
            folder = a;
        else
            return usage();
    }
    if (folder.empty() || (checkOnly && samples))
        return usage();
    return checkOnly ? check(folder) : init(folder, samples);
}
