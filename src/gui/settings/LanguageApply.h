#pragma once

#include "settings/LanguageFile.h"
#include "ui/LanguageFiles.h"

#include <QString>
#include <QStringList>
#include <vector>

struct AppContext;
class QWidget;

// Interface languages: the texts of a language file applied to the program's windows (the
// program hands this to the main window as AppContext::applyLanguageFile).
namespace languages {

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
