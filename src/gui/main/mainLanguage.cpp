// The main window's part in the interface languages: applying the chosen file, the first
// start in the desktop's language, and the texts of its own that come from the catalogue.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/settings/LanguageApply.h"
#include "settings/LanguageFile.h"
#include "settings/Settings.h"
#include "settings/UserRegistry.h"
#include "ui/Dialogs.h"
#include "ui/QtTranslation.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QComboBox>
#include <QFileInfo>

void TForm1::languageChange() {
    if (ui_->language->currentIndex() <= 0)
        return;
    const QString file = languages::languageFilePath(languageFolder_, ui_->language->currentText());
    const QString error = languages::applyLanguageFile(context_, file);
    // What was applied before a read error stays, and the window shows it in full.
    if (!error.isEmpty())
        context_.dialogs->error(this, error);
    // Qt's own buttons and file dialogs follow, when the file is named for a language Qt knows.
    if (const QLocale::Language language = ui::languageNamed(ui_->language->currentText());
        language != QLocale::AnyLanguage)
        ui::useQtTranslation(language);
    showSecurityTexts();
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
    const int index = ui_->language->findText(QString::fromStdString(*shipped), Qt::MatchExactly);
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
    (void)languages::applyLanguageFile(context_, file); // what cannot be read stays as built in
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
