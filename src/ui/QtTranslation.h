#pragma once

#include <QLocale>
#include <QString>

namespace ui {

// Qt's own texts (the OK, Cancel, Yes and No buttons, the file dialogs) in the given language,
// from Qt's translations; the texts of the language before are dropped. A language Qt has no
// translation for leaves Qt's English. Returns false then.
bool useQtTranslation(QLocale::Language language);

// The language a language file is named for: "English", "Ukrainian" or the language's own name
// ("Українська"), without regard to letter case; AnyLanguage when no language has that name.
QLocale::Language languageNamed(const QString& name);

} // namespace ui
