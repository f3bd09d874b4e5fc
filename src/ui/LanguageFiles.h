#pragma once

#include <QString>
#include <QStringList>

// The language files beside the program (settings/Languages) in the windows' terms.
namespace languages {

// The folder "Languages" beside the executable; for an installed program, whose executable
// has no such folder beside it, ../share/quillpost/Languages. Ends in a slash.
QString languageFolder(const QString& executableDir);

// The names of the language files of a folder (any entry whose name ends in ".lng", in any
// letter case), without that extension, in the order of their names.
QStringList languageNames(const QString& folder);

// The file of a language; a file whose extension is written in other letters is found too.
QString languageFilePath(const QString& folder, const QString& name);

} // namespace languages
