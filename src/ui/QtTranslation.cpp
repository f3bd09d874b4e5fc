/*
 * Switches the language of Qt's built-in texts and finds the Qt language that a name stands for.
 */
#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace ui {

bool useQtTranslation(QLocale::Language language) {
    // Installing a translator does not pass ownership to the application, so this keeps the
    // installed one alive between calls.
    static std::unique_ptr<QTranslator> current;
    auto next = std::make_unique<QTranslator>();
    const bool loaded =
        language != QLocale::English && next->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Runs even when loading failed, so the previous language does not linger; the translator is
    // removed before it is freed.
    if (current)
        QCoreApplication::removeTranslator(current.get());
    current.reset();
    if (!loaded)
        return language == QLocale::English; // Qt's own texts are English
    current = std::move(next);
    QCoreApplication::installTranslator(current.get());
    return true;
}

QLocale::Language languageNamed(const QString& name) {
    const QString wanted = name.trimmed();
    // Starts past AnyLanguage, which is kept for "not found".
    for (int n = QLocale::AnyLanguage + 1; n <= QLocale::LastLanguage; ++n) {
        const auto language = static_cast<QLocale::Language>(n);
        if (QLocale::languageToString(language).compare(wanted, Qt::CaseInsensitive) == 0 ||
            QLocale(language).nativeLanguageName().compare(wanted, Qt::CaseInsensitive) == 0)
            return language;
    }
    return QLocale::AnyLanguage;
}

} // namespace ui
