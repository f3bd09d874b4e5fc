#pragma once

#include "settings/LanguageFile.h"

#include <filesystem>
#include <string>
#include <vector>

class StringCatalogue;

// The interface languages as the window and the command line both find and read them: the
// folder of language files, the languages in it, the file of one, and its texts of the string
// catalogue.
namespace languages {

// The folder "Languages" beside the executable; for an installed program, whose executable has
// no such folder beside it, ../share/quillpost/Languages.
std::filesystem::path languageFolder(const std::filesystem::path& executableDir);

// The names of the language files of a folder (any entry whose name ends in ".lng", in any letter
// case), without that extension, in the order of their names.
std::vector<std::string> languageNames(const std::filesystem::path& folder);

// The file of a language; a file whose name is written in other letters ("English.LNG") is found
// too. The name as written when there is none.
std::filesystem::path languageFilePath(const std::filesystem::path& folder, const std::string& name);

// Sets the catalogue's texts from the entries of the file's STRING section; "Caption" is the title
// of the catalogue's window, no text of it. Returns the entries of that section that set nothing.
std::vector<settings::LanguageLine> applyStrings(StringCatalogue& catalogue, const settings::LanguageFile& file);

// The catalogue with the texts of a language ("(Default)" or empty: the built-in ones); a file
// that cannot be read leaves the texts before the error applied.
void applyLanguage(StringCatalogue& catalogue, const std::filesystem::path& folder, const std::string& language);

} // namespace languages
