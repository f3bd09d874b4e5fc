// The shipped language files applied to the real windows: nothing visible stays Russian, and
// every window, control and catalogue key they name exists.
#include "gui/main/ProgramFixture.h"

#include "gui/help/help.h"
#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/settings/LanguageApply.h"
#include "rules/StringCatalogue.h"
#include "settings/Settings.h"
#include "ui/DataBinding.h"
#include "ui/LanguageEntry.h"
#include "ui/Text.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTabWidget>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Checks a shipped language file in three ways: its effect on every collected text, whether each
// of its lines finds a target, and its raw bytes. The fixture copies the file under test into the
// program's language folder and stores it as the chosen language, all before start(). shownTexts()
// gathers the texts of one window as pairs of place and text, and everyText() joins those of the
// translated windows with the catalogue. Texts gathered before the main window is shown are the
// built-in ones, those gathered afterwards are translated.
struct Shown {
    QString where;
    QString text;
};

// Every text of a window a user can come to read: titles, captions, hints, list items,
// column titles. Data shown from the tables is not the interface's.
std::vector<Shown> shownTexts(QWidget* window) {
    std::vector<Shown> out;
    const QString name = window->objectName();
    // Empty texts are left out, as there is nothing to translate in them. The place reads like
    // "Form1.language item", and LeavesNothingInRussian matches the start of that string, so a
    // change of its form has to be made there too.
    auto add = [&](const QObject* o, const char* what, const QString& text) {
        if (!text.isEmpty())
            out.push_back({name + "." + o->objectName() + " " + what, text});
    };
    add(window, "title", window->windowTitle());
    add(window, "hint", window->toolTip());
    for (QObject* o : ui::windowComponents(window)) {
        // Actions are not widgets, so they are handled before the cast below, which passes over
        // whatever is no widget.
        if (auto* a = qobject_cast<QAction*>(o)) {
            add(a, "text", a->text());
            add(a, "hint", a->toolTip());
        }
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        add(w, "hint", w->toolTip());
        add(w, "title", w->windowTitle());
        // A DataLabel is a QLabel too, but it shows table data, which no language file translates.
        if (auto* l = qobject_cast<QLabel*>(w); l && !qobject_cast<ui::DataLabel*>(w))
            add(l, "text", l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(b, "text", b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(g, "title", g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w))
            add(e, "placeholder", e->placeholderText());
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                add(c, "item", c->itemText(i));
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(t, "tab", t->tabText(i));
        // A view without a model has no columns to ask for. Only the column titles are read, never
        // the cells, since those hold the user's data.
        if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model())
            for (int i = 0; i < v->model()->columnCount(); ++i)
                add(v, "column", v->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
    }
    return out;
}

// Looks for a character of the Unicode block U+0400 to U+04FF, which holds the Russian letters and
// the Ukrainian ones alike, so a hit does not tell the two languages apart.
bool hasCyrillic(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

// Ukrainian does not use these four letters, so one of them is enough to mark a text as Russian. A
// Russian text without them goes unnoticed here and is left to the comparison with the built-in
// texts.
bool hasRussianOnlyLetters(const QString& text) {
    static const QString russianOnly = QString::fromUtf8("ЁёЪъЫыЭэ");
    for (QChar c : text)
        if (russianOnly.contains(c))
            return true;
    return false;
}

// The parameter of the suite. The file name without its extension is also the value stored as the
// chosen language: "English.lng" becomes "English".
struct Language {
    const char* file;
    bool cyrillic; // the language is written in Cyrillic itself
};

class ShippedLanguage : public ProgramFixture, public ::testing::WithParamInterface<Language> {
protected:
    // The parameter is already set when the fixture is constructed, so the file can be put in
    // place and chosen here, before a test calls start().
    ShippedLanguage() {
        const fs::path dir = home.path() / "bin" / "Languages";
        fs::create_directories(dir);
        source = fs::path(QP_SOURCE_DIR) / "Languages" / GetParam().file;
        fs::copy_file(source, dir / GetParam().file);
        registry->createKey(settings::kSettingsKey);
        registry->writeString(settings::kSettingsKey, "LanguageInterface", fs::path(GetParam().file).stem().string());
        registry->save();
    }

    // The windows the language files translate, and the catalogue; the Cyrillic help keeps
    // its own text in every language.
    std::vector<QWidget*> windows() const {
        std::vector<QWidget*> out;
        for (QWidget* w : program->windows())
            if (w != context.form4)
                out.push_back(w);
        return out;
    }

    // Needs a started program. Catalogue entries are listed as "catalogue" and their key, so a
    // failure there names the key to translate.
    std::vector<Shown> everyText() const {
        std::vector<Shown> all;
        for (QWidget* w : windows())
            for (Shown& s : shownTexts(w))
                all.push_back(std::move(s));
        for (const StringCatalogue::Entry& e : context.catalogue()->entries())
            all.push_back({"catalogue " + QString::fromStdString(e.key), ui::toQString(e.text)});
        return all;
    }

    // The file in the source tree, not the copy in the test's home; the tests read and check this
    // one.
    fs::path source;
};

TEST_P(ShippedLanguage, LeavesNothingInRussian) {
    ASSERT_TRUE(start());
    // Must be filled between start() and show(): the language is applied on show(), and texts
    // gathered later would no longer be the built-in ones.
    QSet<QString> builtIn;
    for (const Shown& s : everyText())
        builtIn.insert(s.text);
    context.form1->show();

    // A word that is the same in the language (an operator, a port) is one its file gives.
    QSet<QString> given;
    for (const settings::LanguageLine& line : settings::readLanguageFile(source).lines) {
        given.insert(ui::toQString(line.value));
        given.insert(ui::toQString(line.hint));
    }
    for (const Shown& s : everyText()) {
        SCOPED_TRACE(s.where.toStdString() + ": " + s.text.toStdString());
        if (!GetParam().cyrillic) {
            EXPECT_FALSE(hasCyrillic(s.text));
        }
        EXPECT_FALSE(hasRussianOnlyLetters(s.text));
        // The language list names each language in that language, whatever the interface's.
        const bool ownName = s.where.startsWith(QStringLiteral("Form1.language item"));
        // Fails only for a Cyrillic text that equals a built-in one, is not given by the file and
        // is not an item of the language list. If "Кому" is the same word in both languages, it
        // passes once some line of the file gives it and fails if none does. Latin texts such as a
        // protocol name are not Cyrillic and pass.
        EXPECT_FALSE(hasCyrillic(s.text) && builtIn.contains(s.text) && !given.contains(s.text) && !ownName)
            << "left as it was built";
    }
}

TEST_P(ShippedLanguage, NamesOnlyWindowsControlsAndKeysThatExist) {
    ASSERT_TRUE(start());
    const settings::LanguageFile file = settings::readLanguageFile(source);
    ASSERT_EQ(file.error, "");
    ASSERT_FALSE(file.lines.empty());
    // Entries ahead of the first header belong to no section and would be dropped. The check for
    // an empty list above has to come first, as front() needs an element.
    ASSERT_EQ(file.lines.front().kind, settings::LanguageLine::Kind::Header) << "every entry in a section";
    bool catalogue = false;
    for (const settings::LanguageLine& line : file.lines) {
        if (line.kind == settings::LanguageLine::Kind::Header) {
            EXPECT_TRUE(settings::languageSectionNamed(line.name)) << line.name;
            // Holds until the next header, so the entries that follow are known to be catalogue
            // texts or not.
            catalogue = settings::languageSectionNamed(line.name) == settings::LanguageSection::String;
        } else if (catalogue) {
            // The catalogue shows no hint: a ";" in a text would cut it there.
            EXPECT_EQ(line.hint, "") << line.name << " is cut at its \";\"";
        }
    }
    // applyLanguage() returns the lines that found nothing to change. Each is reported without
    // stopping, so one run names every wrong entry in the file.
    for (const settings::LanguageLine& line : languages::applyLanguage(context, file.lines))
        ADD_FAILURE() << "changes nothing: " << ui::toQString(line.name).toStdString() << "="
                      << ui::toQString(line.value).toStdString();
}

TEST_P(ShippedLanguage, IsWindows1251WithWindowsLineEnds) {
    const std::string bytes = testutil::readFile(source);
    // Cyrillic in windows-1251 is not valid UTF-8: "Но" is the bytes CD EE, where CD calls for a
    // continuation byte and EE is none, so decoding puts in a replacement character. The English
    // file has to decode without one.
    EXPECT_EQ(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).contains(QChar::ReplacementCharacter),
              GetParam().cyrillic)
        << "Cyrillic as single windows-1251 bytes, not UTF-8";
    // Every "\n" needs a "\r" right before it. The test for at > 0 keeps a line end at the very
    // first byte from reading in front of the string.
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "line end at byte " << at;
}

// The stem names each instance, giving "English" and "Ukrainian"; the full file name would not do,
// as a dot is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguage,
                         ::testing::Values(Language{"English.lng", false}, Language{"Ukrainian.lng", true}),
                         [](const auto& info) { return fs::path(info.param.file).stem().string(); });

} // namespace
