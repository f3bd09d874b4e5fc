/*
 * Keeps one temporary folder per process, cuts a fuzz input into the byte ranges that become files
 * there, and turns a broken property into an abort. The cut parts are views into the input's own
 * bytes, so they are valid only as long as that input is. Joining is the inverse of cutting, so a
 * seed built from files comes apart into the same files.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fuzz {

namespace {

std::filesystem::path makeScratch() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
    // mkdtemp overwrites the X's in place, so the name has to be a writable string.
    std::string name = (base / "quillpost-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        std::abort();
    return name;
}

struct Scratch {
    std::filesystem::path path = makeScratch();
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::filesystem::path& scratchFolder() {
    // Made on the first call and removed at normal exit; abort() runs no destructors, so a failed
    // run leaves its folder behind.
    static const Scratch scratch;
    return scratch.path;
}

void clear() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

std::vector<std::string_view> split(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    // With count 2, the bytes 03 00 00 00 "abcd" give "abc" and "d"; a count of 0 or 1 gives the
    // whole input as one part.
    while (parts.size() + 1 < count) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4 && i < rest.size(); ++i)
            length |= std::uint32_t(static_cast<unsigned char>(rest[i])) << (8 * i);
        rest.remove_prefix(std::min<std::size_t>(4, rest.size()));
        // A length past the end takes what is left, and the later parts come out empty.
        const std::size_t n = std::min<std::size_t>(length, rest.size());
        parts.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    parts.push_back(rest);
    return parts;
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void requireShowable(std::string_view text, const char* what, bool lines) {
    for (const char c : text) {
        // Where char is signed, Cyrillic bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !(lines && u == '\n')) || u == 0x7F)
            fail((std::string("a control character reached ") + what + ": " + std::string(text)).c_str());
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The last part gets no length, since split() takes the rest as it is.
        if (i + 1 < parts.size()) {
            const auto n = static_cast<std::uint32_t>(parts[i].size());
            for (int k = 0; k < 4; ++k)
                out += static_cast<char>((n >> (8 * k)) & 0xFF);
        }
        out += parts[i];
    }
    return out;
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

} // namespace fuzz
