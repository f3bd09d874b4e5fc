/*
 * Applies the lines of a language file to the open windows and the string catalogue. A header line
 * selects a section, and the entries after it go to that section's window by component name, or to
 * the catalogue by key. What could not be applied is collected in file order rather than stopping
 * the run.
 */
#include "gui/settings/LanguageApply.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/operators/editoper.h"
#include "gui/operators/oper.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/ArchiveWindow.h"
#include "gui/sending/connect.h"
#include "ui/LanguageEntry.h"
#include "ui/Text.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalBlocker>
#include <QWidget>
#include <optional>

namespace languages {

namespace {

using settings::LanguageLine;
using settings::LanguageSection;

bool applyToCatalogue(AppContext& context, const LanguageLine& entry) {
    // With no catalogue in use the entry counts as unapplied, its caption included.
    if (!context.workspace || !context.workspace->catalogueInUse())
        return false;
    // "Caption" is the title of the catalogue's own window, as in every section.
    if (entry.name == "Caption") {
        if (!context.form11)
            return false;
        context.form11->setWindowTitle(ui::toQString(entry.value));
        return true;
    }
    return context.workspace->catalogue().set(entry.name, entry.value, entry.hint);
}

void emptyArchiveViewList(AppContext& context) {
    QWidget* archive = sectionWindow(context, LanguageSection::Outbox);
    if (!archive)
        return;
    // Emptied as a list, not chosen from: the archive keeps the view it shows.
    if (auto* mes = qobject_cast<QComboBox*>(ui::findComponent(archive, QStringLiteral("mes")))) {
        // Without the blocker clear() would signal a changed index, and a connected handler would
        // take it for a choice of view.
        const QSignalBlocker quiet(mes);
        mes->clear();
    }
}

} // namespace

QWidget* sectionWindow(AppContext& context, LanguageSection section) {
    switch (section) {
    case LanguageSection::Main:
        // The cast keeps a null pointer null, so a window that does not exist leaves its entries
        // unapplied.
        return static_cast<QWidget*>(context.form1);
    case LanguageSection::Phone:
        return static_cast<QWidget*>(context.form2);
    case LanguageSection::Name:
        return static_cast<QWidget*>(context.form7);
    case LanguageSection::Outbox:
        return static_cast<QWidget*>(context.form6);
    case LanguageSection::Operator:
        return static_cast<QWidget*>(context.form9);
    case LanguageSection::EditOperator:
        return static_cast<QWidget*>(context.form10);
    case LanguageSection::EditName:
        return static_cast<QWidget*>(context.form3);
    case LanguageSection::Connect:
        return static_cast<QWidget*>(context.form8);
    case LanguageSection::String:
        return nullptr;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can point out a section added later.
    return nullptr;
}

std::vector<LanguageLine> applyLanguage(AppContext& context, const std::vector<LanguageLine>& lines) {
    std::vector<LanguageLine> unapplied;
    std::optional<LanguageSection> current;
    for (const LanguageLine& line : lines) {
        if (line.kind == LanguageLine::Kind::Header) {
            // An unknown header leaves the current section as it was: after a header for Main and
            // then an unknown one, entries still go to the main window. Headers are never reported
            // as unapplied.
            if (auto section = settings::languageSectionNamed(line.name)) {
                current = section;
                if (*section == LanguageSection::Outbox)
                    emptyArchiveViewList(context);
            }
            continue;
        }
        bool applied = false;
        if (current && *current == LanguageSection::String) {
            applied = applyToCatalogue(context, line);
        } else if (QWidget* window = current ? sectionWindow(context, *current) : nullptr) {
            applied = ui::applyLanguageEntry(window, ui::toQString(line.name), ui::toQString(line.value),
                                             ui::toQString(line.hint)) == ui::EntryResult::Applied;
        }
        if (!applied)
            unapplied.push_back(line);
    }
    return unapplied;
}

QString applyLanguageFile(AppContext& context, const QString& file) {
    const settings::LanguageFile read = settings::readLanguageFile(QFile::encodeName(file).toStdString());
    // Applied before the error is looked at, and the list of unapplied entries is dropped: the
    // caller learns of read errors only.
    applyLanguage(context, read.lines);
    return ui::errorText(read.error);
}

} // namespace languages
