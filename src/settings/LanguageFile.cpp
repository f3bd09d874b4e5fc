/*
 * Turns the bytes of a language file into an ordered list of headers and entries. readLanguageFile
 * opens the file and wraps the descriptor in a ByteSource; readLanguage pulls blocks from it into
 * a LanguageReader, which cuts them into lines and hands each to parseLanguageLine. Reading ends
 * with either finish or fail, which move the collected lines out and leave the reader spent.
 * Errors travel as text in LanguageFile::error, beside the lines read before them.
 */
#include "settings/LanguageFile.h"

#include "tables/FileIo.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace settings {

namespace {

// Changes a to z alone, so the result does not depend on the C locale and windows-1251 letters
// above 0x7F stay as they are.
char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = upperAscii(c);
    return upper;
}

struct NamedSection {
    std::string_view name;
    LanguageSection section;
};

// Names must be written in upper case here, because languageSectionNamed compares them with an
// upper-cased copy of the header.
constexpr NamedSection kSections[] = {
    {"MAIN", LanguageSection::Main},         {"PHONE", LanguageSection::Phone},
    {"NAME", LanguageSection::Name},         {"OUTBOX", LanguageSection::Outbox},
    {"OPERATOR", LanguageSection::Operator}, {"EDITOPERATOR", LanguageSection::EditOperator},
    {"EDITNAME", LanguageSection::EditName}, {"CONNECT", LanguageSection::Connect},
    {"STRING", LanguageSection::String},
};

// Borrows the descriptor and does not close it; the name serves the error text.
class FileSource : public ByteSource {
public:
    FileSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    std::optional<std::size_t> read(char* buffer, std::size_t size, std::string& error) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            // A signal can interrupt the call before any byte arrives; that is no read error, so
            // the call is repeated.
            if (errno == EINTR)
                continue;
            error = "Cannot read \"" + name_ + "\": " + std::strerror(errno);
            return std::nullopt;
        }
    }

private:
    int fd_;
    std::string name_;
};

} // namespace

std::optional<LanguageSection> languageSectionNamed(std::string_view name) {
    const std::string upper = upperCase(name);
    for (const NamedSection& s : kSections)
        if (s.name == upper)
            return s.section;
    return std::nullopt;
}

std::optional<LanguageLine> parseLanguageLine(std::string_view line) {
    if (line.starts_with("//"))
        return std::nullopt;
    if (line.starts_with('[')) {
        const std::size_t close = line.find(']');
        LanguageLine header;
        header.kind = LanguageLine::Kind::Header;
        // The "[" is at 0, so close is at least 1 and the length cannot wrap; "[]" gives an empty
        // name.
        if (close != std::string_view::npos)
            header.name = std::string(line.substr(1, close - 1));
        return header;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    LanguageLine entry;
    entry.name = std::string(line.substr(0, equals));
    // "Key=Text;Hint;x" gives the value "Text" and the hint "Hint;x"; without a semicolon substr
    // takes the whole rest as the value.
    const std::string_view value = line.substr(equals + 1);
    const std::size_t semicolon = value.find(';');
    entry.value = std::string(value.substr(0, semicolon));
    if (semicolon != std::string_view::npos)
        entry.hint = std::string(value.substr(semicolon + 1));
    return entry;
}

void LanguageReader::takeLine(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (auto parsed = parseLanguageLine(line))
        file_.lines.push_back(std::move(*parsed));
}

void LanguageReader::feed(std::string_view bytes) {
    for (;;) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            break;
        // A line that lies whole in this block is parsed in place. Otherwise its start waits in
        // pending_: after "A=1\r" and then "\nB=2", the second call completes the line, takeLine
        // strips the CR from "A=1\r", and "B=2" waits for the next block or finish.
        if (pending_.empty()) {
            takeLine(bytes.substr(0, end));
        } else {
            pending_.append(bytes.substr(0, end));
            takeLine(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    pending_.append(bytes);
}

LanguageFile LanguageReader::finish() && {
    // The last line has no line end, so a CR at its very end is its own.
    if (!pending_.empty())
        if (auto parsed = parseLanguageLine(pending_))
            file_.lines.push_back(std::move(*parsed));
    return std::move(file_);
}

LanguageFile LanguageReader::fail(std::string error) && {
    file_.error = std::move(error);
    return std::move(file_);
}

LanguageFile parseLanguageText(std::string_view bytes) {
    LanguageReader reader;
    reader.feed(bytes);
    return std::move(reader).finish();
}

LanguageFile readLanguage(ByteSource& source) {
    LanguageReader reader;
    std::array<char, 16384> buffer;
    for (;;) {
        std::string error;
        const std::optional<std::size_t> n = source.read(buffer.data(), buffer.size(), error);
        if (!n)
            return std::move(reader).fail(std::move(error));
        if (*n == 0)
            return std::move(reader).finish();
        reader.feed(std::string_view(buffer.data(), *n));
    }
}

LanguageFile readLanguageFile(const std::filesystem::path& file) {
    const tables::fileio::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        LanguageFile failed;
        failed.error = "Cannot open \"" + file.string() + "\": " + std::strerror(errno);
        return failed;
    }
    // FileSource keeps just the descriptor number, so fd has to outlive it.
    FileSource source(fd.get(), file.string());
    return readLanguage(source);
}

std::optional<std::string> shippedLanguageForLocale(std::string_view locale) {
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@-"));
    if (language == "uk")
        return "Ukrainian";
    if (language == "ru")
        return std::nullopt;
    // A language we do not ship reads English sooner than the built-in Russian.
    return "English";
}

} // namespace settings
