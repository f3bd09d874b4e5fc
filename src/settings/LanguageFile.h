#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Interface language files: windows-1251 text, one line per text, read line by line. A line
// ends at LF or at CR LF. Nothing is trimmed: blanks around keys and values belong to them.
namespace settings {

// The windows a language file reaches, each by its own section.
enum class LanguageSection { Main, Phone, Name, Outbox, Operator, EditOperator, EditName, Connect, String };

// The section of a header name, compared in upper case; nullopt for a name of no window.
std::optional<LanguageSection> languageSectionNamed(std::string_view name);

struct LanguageLine {
    enum class Kind { Header, Entry };
    Kind kind = Kind::Entry;
    std::string name;  // the header's section name, or the entry's key
    std::string value; // an entry's text before its first ";"
    std::string hint;  // an entry's text after its first ";"

    bool operator==(const LanguageLine&) const = default;
};

// One line without its line end: a header, an entry, or nullopt for a comment and for any
// other line, which is ignored. The kinds are decided in this order: "//" at the start is a
// comment; "[" at the start a header, named by the text up to the first "]" (empty without
// one); a line with "=" an entry, its key before the first "=".
std::optional<LanguageLine> parseLanguageLine(std::string_view line);

struct LanguageFile {
    std::vector<LanguageLine> lines; // headers and entries in file order
    std::string error;               // why reading stopped early; empty when the whole file was read
};

// Collects the lines of bytes that arrive in pieces; a last line without a line end counts.
class LanguageReader {
public:
    void feed(std::string_view bytes);
    // The lines read so far, the last unfinished one included.
    LanguageFile finish() &&;
    // Stops with an error: the complete lines before it are kept, the unfinished one is not.
    LanguageFile fail(std::string error) &&;

private:
    void takeLine(std::string_view line);

    LanguageFile file_;
    std::string pending_;
};

LanguageFile parseLanguageText(std::string_view bytes);

// Where the bytes of a language file come from: read() fills the buffer and returns the number
// of bytes, 0 at the end, or nullopt with `error` set when the source cannot be read.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::optional<std::size_t> read(char* buffer, std::size_t size, std::string& error) = 0;
};

LanguageFile readLanguage(ByteSource& source);

// A file that cannot be opened gives no lines and the system's reason, naming the file.
LanguageFile readLanguageFile(const std::filesystem::path& file);

// The shipped language for a desktop locale ("uk_UA.UTF-8"): "Ukrainian" for Ukrainian, nullopt
// for Russian, which keeps the built-in texts, and "English" for any other language.
std::optional<std::string> shippedLanguageForLocale(std::string_view locale);

} // namespace settings
