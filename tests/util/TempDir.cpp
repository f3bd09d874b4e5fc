/*
 * Helpers that give a test its own folder, switch the working folder and move whole files as raw
 * bytes. The two classes do their work in the constructor and undo it in the destructor. The
 * settings reader builds on readFile and turns its bytes into UTF-8.
 */
#include "util/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& under) {
    std::string pattern = (under / "quillpost-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder under " + under.string());
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

WorkingFolder::WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readSettingsText(const std::filesystem::path& file) {
    std::string bytes = readFile(file);
    if (!bytes.starts_with("\xFF\xFE"))
        return "(no UTF-16LE byte-order mark) " + bytes;
    bytes.erase(0, 2);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    // Two UTF-16 bytes need at most three in UTF-8, and a four-byte surrogate pair needs four, so
    // doubling is enough: 10 bytes in get 24.
    std::string out(bytes.size() * 2 + 4, '\0');
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        return "(not UTF-16LE)";
    // outLeft is the unused tail, cut off here.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace testutil
