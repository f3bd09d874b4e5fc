// The main window's part in the interface languages: applying the chosen file, the first
// start in the desktop's language, and the texts of its own that come from the catalogue.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "settings/LanguageFile.h"
#include "settings/Settings.h"
#include "settings/UserRegistry.h"
#include "ui/Dialogs.h"
#include "ui/LanguageFiles.h"
#include "ui/QtTranslation.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLocale>

namespace {

// A language as its speakers name it ("Українська"); a file not named for a language Qt knows
// keeps its own name. English carries no country in its name.
QString ownNameOfLanguage(const QString& fileName) {
    const QLocale::Language language = ui::languageNamed(fileName);
    if (language == QLocale::AnyLanguage)
        return fileName;
    QString name =
        language == QLocale::English ? QLocale::languageToString(language) : QLocale(language).nativeLanguageName();
    if (name.isEmpty())
        return fileName;
    name[0] = name[0].toUpper();
    return name;
}

} // namespace

// The items keep what the settings store ("(Default)", the file's name); only their texts follow
// the interface.
void TForm1::fillLanguageList() {
    ui_->language->clear();
    ui_->language->addItem(QStringLiteral("(Default)"), QStringLiteral("(Default)"));
    languageFolder_ = languages::languageFolder(context_.executableDir);
    for (const QString& name : languages::languageNames(languageFolder_))
        ui_->language->addItem(ownNameOfLanguage(name), name);
    ui_->language->setCurrentIndex(-1);
    showLanguageNames();
}

void TForm1::showLanguageNames() {
    if (context_.catalogue() && ui_->language->count() > 0)
        ui_->language->setItemText(0, ui::toQString(text("LanguageDefault")));
}

void TForm1::languageChange() {
    if (ui_->language->currentIndex() <= 0)
        return;
    const QString chosen = ui_->language->currentData().toString();
    const QString file = languages::languageFilePath(languageFolder_, chosen);
    const QString error = context_.applyLanguageFile ? context_.applyLanguageFile(file) : QString();
    // What was applied before a read error stays, and the window shows it in full.
    if (!error.isEmpty())
        context_.dialogs->error(this, error);
    // Qt's own buttons and file dialogs follow, when the file is named for a language Qt knows.
    if (const QLocale::Language language = ui::languageNamed(chosen); language != QLocale::AnyLanguage)
        ui::useQtTranslation(language);
    showSecurityTexts();
    showLanguageNames();
    ShowDialUpHint();
    fitStatusPanels();
    cbrusClick();
    ShowUnsentCount();
}

// On the first start, with no language stored, a desktop in a shipped language gets it; the
// choice is stored at exit like one made by the user.
void TForm1::chooseDesktopLanguage() {
    if (context_.registry->valueExists(settings::kSettingsKey, "LanguageInterface"))
        return;
    const auto shipped = settings::shippedLanguageForLocale(context_.desktopLocale.toStdString());
    if (!shipped)
        return;
    const int index = ui_->language->findData(QString::fromStdString(*shipped));
    if (index > 0)
        ui_->language->setCurrentIndex(index);
}

// Before the windows exist, a message of the start-up speaks the language the main window will
// have: the stored choice, or on a first start the desktop's. Only the main window's texts and
// Qt's buttons change; the choice itself is applied in full when the window is first shown.
void TForm1::applyStartupLanguage() {
    std::optional<std::string> name;
    if (context_.registry && context_.registry->valueExists(settings::kSettingsKey, "LanguageInterface"))
        name = context_.registry->readString(settings::kSettingsKey, "LanguageInterface");
    else
        name = settings::shippedLanguageForLocale(context_.desktopLocale.toStdString());
    if (!name || name->empty() || *name == "(Default)")
        return;
    const QString language = ui::toQString(*name);
    const QString file = languages::languageFilePath(languages::languageFolder(context_.executableDir), language);
    if (!QFileInfo::exists(file))
        return;
    if (context_.applyLanguageFile)
        (void)context_.applyLanguageFile(file); // what cannot be read stays as built in
    if (const QLocale::Language qt = ui::languageNamed(language); qt != QLocale::AnyLanguage)
        ui::useQtTranslation(qt);
}

// The security choices are a fixed list of our own: their texts are catalogue texts, shown
// again after a language was applied; the choice stays.
void TForm1::showSecurityTexts() {
    if (!context_.catalogue())
        return;
    ui_->security->setItemText(0, ui::toQString(text("SecurityNone")));
    ui_->security->setItemText(1, ui::toQString(text("SecurityStartTlsIfOffered")));
    ui_->security->setToolTip(ui::toQString(text("SecurityHint")));
}
