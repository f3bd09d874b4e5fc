/*
 * Finds the language files on disk and puts their texts into a StringCatalogue. applyLanguage is
 * the whole path: languageFilePath picks the file, readLanguageFile parses it and applyStrings
 * sets the entries. languageFolder and languageNames use the error_code forms of the file system
 * calls, so a missing folder gives no names rather than an exception.
 */
#include "settings/Languages.h"

#include "rules/StringCatalogue.h"
#include "tables/FileName.h"

#include <algorithm>
#include <system_error>

namespace languages {

namespace {

constexpr std::string_view kExtension = ".lng";

} // namespace

std::filesystem::path languageFolder(const std::filesystem::path& executableDir) {
    std::filesystem::path folder = executableDir / "Languages";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        folder = executableDir / ".." / "share" / "quillpost" / "Languages";
    return folder;
}

std::vector<std::string> languageNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.size() >= kExtension.size() &&
            tables::equalsNoCase(std::string_view(name).substr(name.size() - kExtension.size()), kExtension))
            names.push_back(name.substr(0, name.size() - kExtension.size()));
    }
    // Directory order is unspecified, so the names are sorted, by byte value: capitals come before
    // small letters.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path languageFilePath(const std::filesystem::path& folder, const std::string& name) {
    const std::string fileName = name + std::string(kExtension);
    if (auto found = tables::findFileNoCase(folder, fileName))
        return *found;
    return folder / fileName;
}

std::vector<settings::LanguageLine> applyStrings(StringCatalogue& catalogue, const settings::LanguageFile& file) {
    std::vector<settings::LanguageLine> unapplied;
    bool inStrings = false;
    for (const settings::LanguageLine& line : file.lines) {
        if (line.kind == settings::LanguageLine::Kind::Header) {
            // A header that names no known section leaves inStrings as it was; entries before the
            // first known header are skipped.
            if (const auto section = settings::languageSectionNamed(line.name))
                inStrings = *section == settings::LanguageSection::String;
            continue;
        }
        if (inStrings && line.name != "Caption" && !catalogue.set(line.name, line.value, line.hint))
            unapplied.push_back(line);
    }
    return unapplied;
}

void applyLanguage(StringCatalogue& catalogue, const std::filesystem::path& folder, const std::string& language) {
    if (language.empty() || language == "(Default)")
        return;
    // The catalogue is not reset first, so texts the file lacks keep what they had; a file that
    // cannot be opened yields no lines and changes nothing.
    applyStrings(catalogue, settings::readLanguageFile(languageFilePath(folder, language)));
}

} // namespace languages
