#pragma once

#include "settings/LanguageFile.h"

#include <QString>
#include <QStringList>
#include <vector>

struct AppContext;
class QWidget;

// Interface languages: the language files found beside the program (settings/Languages, which
// the command line reads too) and their texts applied to its windows.
namespace languages {

// The folder "Languages" beside the executable; for an installed program, whose executable
// has no such folder beside it, ../share/quillpost/Languages. Ends in a slash.
QString languageFolder(const QString& executableDir);

// The names of the language files of a folder (any entry whose name ends in ".lng", in any
// letter case), without that extension, in the order of their names.
QStringList languageNames(const QString& folder);

// The file of a language; a file whose extension is written in other letters is found too.
QString languageFilePath(const QString& folder, const QString& name);

// The window a section reaches: none for the string catalogue, which is set by key.
QWidget* sectionWindow(AppContext& context, settings::LanguageSection section);

// Applies the lines in file order on top of the texts the windows hold. An entry applies to
// the window of the last header that named one; entries before it, and keys that name no
// component of that window, change nothing. The header of the archive empties its view list.
// Returns the entries that changed nothing.
std::vector<settings::LanguageLine> applyLanguage(AppContext& context,
                                                  const std::vector<settings::LanguageLine>& lines);

// Reads and applies a language file; the lines before a read error stay applied. Returns
// the file error, empty when the whole file was applied.
QString applyLanguageFile(AppContext& context, const QString& file);

} // namespace languages
