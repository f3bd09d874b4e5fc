/*
 * Puts a QString face on the path-based functions of settings/Languages: each public function
 * turns its arguments into paths, calls the overload that takes paths, and turns the result back.
 */
#include "ui/LanguageFiles.h"

#include "settings/Languages.h"

#include <QDir>
#include <QFile>

namespace languages {

namespace {

std::filesystem::path pathOf(const QString& name) {
    // Uses Qt's file name encoding, which nameOf undoes, so the two must change together.
    return QFile::encodeName(name).toStdString();
}

QString nameOf(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

QString languageFolder(const QString& executableDir) {
    return QDir(nameOf(languageFolder(pathOf(executableDir)))).absolutePath() + QLatin1Char('/');
}

QStringList languageNames(const QString& folder) {
    QStringList names;
    for (const std::string& name : languageNames(pathOf(folder)))
        names.append(nameOf(name));
    return names;
}

QString languageFilePath(const QString& folder, const QString& name) {
    return nameOf(languageFilePath(pathOf(folder), pathOf(name).string()));
}

} // namespace languages
