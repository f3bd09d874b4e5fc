// The operators window and its editor as the user meets them, on a real operator.DBF.
#include "gui/main/ProgramFixture.h"

#include "TableTestUtil.h"
#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/operators/editoper.h"
#include "gui/operators/oper.h"
#include "sending/ModemClient.h"
#include "settings/TransportSettings.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "text/Codepage.h"
#include "ui/DataBinding.h"
#include "ui/Text.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <gmock/gmock.h>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using ::testing::ElementsAre;

// Drives the operators window (form9) and its editor (form10) in the running program and reads the
// results back from operator.DBF, the composer's operator box and the registry. startWith adds the
// operators, starts the program and fetches the windows; openWindow then clicks the main window's
// button, and fill and pressOk work the editor. An accepted OK shows in the file at once, while
// the composer's list follows when the operators window closes. Literals are UTF-8: cp turns them
// into CP1251 for the program's own strings, q into QString for comparison with widgets.
std::string cp(const char* utf8) {
    return codepage::utf8ToCp1251(utf8);
}

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Nothing here works before startWith: the window pointers are null until it has run, and the
// helpers go through them.
class Operators : public ProgramFixture {
protected:
    // The rows are added before start(), so the program finds them when it comes up. A failed
    // ASSERT leaves this function only; a test that must stop with it wraps the call in
    // ASSERT_NO_FATAL_FAILURE, as the column test does.
    void startWith(const std::vector<std::array<const char*, 3>>& operators) {
        for (const auto& [name, code, domain] : operators)
            addOperator(cp(name), code, domain);
        ASSERT_TRUE(start());
        main = context.form1;
        form9 = context.form9;
        form10 = context.form10;
        main->show();
    }

    // As the main window's button opens it.
    // The window itself is the active one: isActiveWindow() also holds for a window whose owner,
    // or whose owned editor, is active.
    static bool activated(QWidget* window) {
        // Activation is granted by the window system some time after it is asked for, so this
        // waits with events running instead of looking once.
        return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
    }
    void openWindow() {
        main->findChild<QToolButton*>(QStringLiteral("Btnoper"))->click();
        ASSERT_TRUE(activated(form9));
    }

    template <typename T = QWidget> T* in9(const char* name) const {
        T* w = form9->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // findChild matches the type as well as the name. The default suits the three text boxes;
    // buttons and the transport box need their type given, as in in10<QPushButton>("BitBtn1").
    template <typename T = QLineEdit> T* in10(const char* name) const {
        T* w = form10->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click9(const char* button) { in9<QToolButton>(button)->click(); }

    ui::DataGrid* grid() const { return in9<ui::DataGrid>("GOper"); }
    int currentRow() const { return grid()->currentIndex().row(); }
    // The grid's current row is the record that edit and delete act on. Activating the window
    // moves it back to the first record, so select after activation, not before.
    void selectRow(int row) { grid()->setCurrentIndex(grid()->model()->index(row, 0)); }

    void fill(const QString& name, const QString& code, const QString& domain) {
        in10("RName")->setText(name);
        in10("Rphone")->setText(code);
        in10("RDomain")->setText(domain);
    }
    void pressOk() { in10<QPushButton>("BitBtn1")->click(); }

    QStringList composerOperators() const {
        QStringList items;
        auto* box = main->findChild<QComboBox*>(QStringLiteral("Operator"));
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    QString composerSelection() const { return main->findChild<QComboBox*>(QStringLiteral("Operator"))->currentText(); }
    // The key is the name, three spaces and the code, as in "UMC   050", the same text the
    // composer's box shows. Changing the name or the code therefore makes a different key.
    void selectInComposer(const char* key) { main->SelectOperatorByKey(cp(key)); }

    // Reads the file itself, not the program's view of it. The first element describes the fields
    // and the records follow, so a table with one operator has size 2 and record n stands at index
    // n.
    std::vector<std::string> tableRows() { return tabletest::dbfread(folder.path() / "operator.DBF", "cp866"); }

    TForm1* main = nullptr;
    TForm9* form9 = nullptr;
    TForm10* form10 = nullptr;
};

TEST_F(Operators, AnAddedOperatorIsWrittenInTheOemCodePageAndReachesTheComposerOnClose) {
    startWith({{"UMC", "050", "@sms.umc.example"}});
    // Chosen before the list changes, so that the last check can tell whether the selection
    // outlives the refilling of the box.
    selectInComposer("UMC   050");
    openWindow();
    EXPECT_EQ(form9->windowTitle(), q("Операторы"));
    EXPECT_EQ(grid()->model()->rowCount(), 1);

    click9("Add");
    ASSERT_TRUE(activated(form10));
    EXPECT_EQ(form10->windowTitle(), q("Новый"));
    EXPECT_FALSE(form9->isEnabled()) << "the operators window waits while the editor is in front";
    EXPECT_TRUE(in10("RName")->hasFocus());

    // Enter walks through the boxes to OK without pressing it.
    fill(q("Київстар ёЁ"), QStringLiteral("067"), QStringLiteral("sms.kyivstar.example"));
    // Keys are sent to the window, not to a box, so they land on whatever has the focus, as real
    // typing does. That makes each step depend on the focus the step before it left.
    QTest::keyClick(form10->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(in10("Rphone")->hasFocus());
    QTest::keyClick(form10->windowHandle(), Qt::Key_Enter);
    EXPECT_TRUE(in10("RDomain")->hasFocus());
    QTest::keyClick(form10->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(in10<QPushButton>("BitBtn1")->hasFocus());
    EXPECT_TRUE(form10->isVisible());
    EXPECT_EQ(in10("RDomain")->text(), QStringLiteral("sms.kyivstar.example"));
    EXPECT_EQ(tableRows().size(), 2u) << "nothing is written before OK";

    QTest::keyClick(form10->windowHandle(), Qt::Key_Return); // on OK it presses it
    EXPECT_FALSE(form10->isVisible());
    EXPECT_TRUE(form9->isEnabled());
    EXPECT_EQ(grid()->model()->rowCount(), 2);
    EXPECT_THAT(tableRows(), ElementsAre("OPER:C:50 PRED:C:10 POST:C:30", "UMC|050|@sms.umc.example",
                                         "Київстар ёЁ|067|@sms.kyivstar.example"));
    // The raw bytes are searched because tableRows decodes the text before comparing it; this
    // checks the code page without relying on that decoder.
    const std::string file = testutil::readFile(folder.path() / "operator.DBF");
    EXPECT_NE(file.find("\x8a\xa8\xf5\xa2\xe1\xe2\xa0\xe0 \xf1\xf0"), std::string::npos) << "cp866 bytes";
    EXPECT_EQ(composerOperators(), QStringList{QStringLiteral("UMC   050")}) << "the composer waits for the close";

    click9("btn_exit");
    EXPECT_FALSE(form9->isVisible());
    // Closing the window closes the table too.
    EXPECT_FALSE(context.workspace->DBOper.isOpen());
    EXPECT_EQ(composerOperators(), (QStringList{QStringLiteral("UMC   050"), q("Київстар ёЁ   067")}));
    EXPECT_EQ(composerSelection(), QStringLiteral("UMC   050"));
}

TEST_F(Operators, EditShowsTheDomainWithoutItsFirstCharacterAndStoresTheCodeAsTyped) {
    // The second domain begins with "x" to show that the editor drops the first character whatever
    // it is: "xsms.life.example" is shown as "sms.life.example", and OK puts "@" in front, giving
    // "@sms.life.example".
    startWith({{"UMC", "050", "@sms.umc.example"}, {"Life", "063", "xsms.life.example"}});
    openWindow();
    selectRow(1);
    click9("edit");
    ASSERT_TRUE(activated(form10));
    EXPECT_EQ(form10->windowTitle(), q("Редактирование"));
    EXPECT_EQ(in10("RName")->text(), QStringLiteral("Life"));
    EXPECT_EQ(in10("Rphone")->text(), QStringLiteral("063"));
    EXPECT_EQ(in10("RDomain")->text(), QStringLiteral("sms.life.example"));
    EXPECT_TRUE(in10("RName")->hasFocus());

    // A leading space and an exponent still pass as a number, and the text is stored as it stands,
    // not as 1500.
    in10("Rphone")->setText(QStringLiteral(" 1.5e3"));
    pressOk();
    EXPECT_FALSE(form10->isVisible());
    EXPECT_THAT(tableRows(), ElementsAre("OPER:C:50 PRED:C:10 POST:C:30", "UMC|050|@sms.umc.example",
                                         "Life| 1.5e3|@sms.life.example"));
    ASSERT_TRUE(activated(form9));
    EXPECT_EQ(currentRow(), 0) << "activation moves to the first record";

    // Values longer than their fields are cut by the table.
    click9("edit");
    // This edit changes record 1, which the activation above made current. 60 letters are cut to
    // 50 and 11 digits to 10. The domain comes to 45 characters with its "@" and is cut to 30:
    // "@a.bc" takes 5 and leaves room for 25 of the 40 letters d.
    fill(QString(60, QLatin1Char('n')), QStringLiteral("12345678901"), QStringLiteral("a.bc") + QString(40, 'd'));
    pressOk();
    EXPECT_EQ(tableRows()[1], std::string(50, 'n') + "|1234567890|@a.bc" + std::string(25, 'd'));
}

TEST_F(Operators, OkChecksNameCodeAndDomainInThatOrderAndWritesNothingUntilAllPass) {
    startWith({});
    openWindow();
    struct Case {
        const char* name;
        const char* code;
        const char* domain;
        const char* refusal; // empty when accepted
        const char* focus;
    };
    // The first failing check is the one that speaks: in the first row all three values are bad
    // and the name is reported. A lone space passes as a name, so the second row gets as far as
    // the code. An empty code passes too, which is why the fourth row is stopped by its domain.
    const Case cases[] = {
        {"", "x", "@", "Введите имя", "RName"},
        {" ", "05O", "ab", "Введите правильно номер", "Rphone"},
        {"Op", "1,5", "ab.cd", "Введите правильно номер", "Rphone"},
        {"Op", "", "ab.c", "Введите правильно доменное имя", "RDomain"}, // the first "." is second-to-last
        {"Op", "050", "@sms.example", "Введите правильно доменное имя", "RDomain"},
        {"Op", "050", "смс.example", "Введите правильно доменное имя", "RDomain"},
        {"Op", "050", "", "Введите правильно доменное имя", "RDomain"},
        {"Op", "", "a.bc", "", ""}, // four characters, the first "." second: accepted, with no code
        {"Op", "-2.5E+1", "sms.example.org", "", ""},
    };
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.code + "/" + c.domain);
        click9("Add");
        fill(q(c.name), q(c.code), q(c.domain));
        if (*c.refusal)
            dialogs.expect(Kind::Message);
        pressOk();
        if (*c.refusal) {
            // back() on an empty list is undefined, so the test stops here if no dialog came.
            ASSERT_FALSE(dialogs.calls().empty());
            EXPECT_EQ(dialogs.calls().back().text, q(c.refusal));
            // focusWidget() is the editor's own record of its focused child and holds even while
            // the editor is not the active window; hasFocus() would need it active, and this loop
            // does not wait for that.
            EXPECT_EQ(form10->focusWidget(), in10(c.focus));
            EXPECT_TRUE(form10->isVisible());
            in10<QPushButton>("BitBtn2")->click();
        } else {
            ++written;
            EXPECT_FALSE(form10->isVisible());
        }
        // The 1 is the line of field descriptions. A refused case must leave the count alone;
        // after the two accepted ones it is 3, so index 2 below is the last case's record.
        EXPECT_EQ(tableRows().size(), std::size_t(1 + written));
    }
    EXPECT_EQ(tableRows()[2], "Op|-2.5E+1|@sms.example.org");
}

TEST_F(Operators, TheCodeTakesTheDecimalSeparatorOfTheNumberFormat) {
    startWith({});
    // The same "1,5" is refused in the cases of the test before, where the number format has a
    // decimal point.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    openWindow();
    click9("Add");
    fill(QStringLiteral("Op"), QStringLiteral("1,5"), QStringLiteral("sms.example.org"));
    pressOk();
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
    EXPECT_FALSE(form10->isVisible());
    EXPECT_EQ(tableRows()[1], "Op|1,5|@sms.example.org");
}

TEST_F(Operators, CancelAndEscapeCloseTheEditorWithoutWriting) {
    startWith({{"UMC", "050", "@sms.umc.example"}});
    openWindow();
    click9("edit");
    // These values would pass all three checks, so if the table stays as it was, that is due to
    // Cancel and not to a refusal. The same holds for the Escape half below.
    fill(QStringLiteral("Changed"), QStringLiteral("1"), QStringLiteral("sms.example.org"));
    in10<QPushButton>("BitBtn2")->click();
    EXPECT_FALSE(form10->isVisible());
    EXPECT_TRUE(form9->isEnabled());

    click9("Add");
    ASSERT_TRUE(activated(form10));
    fill(QStringLiteral("New"), QStringLiteral("1"), QStringLiteral("sms.example.org"));
    QTest::keyClick(form10->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(form10->isVisible());
    EXPECT_TRUE(form9->isEnabled());
    EXPECT_THAT(tableRows(), ElementsAre("OPER:C:50 PRED:C:10 POST:C:30", "UMC|050|@sms.umc.example"));
}

TEST_F(Operators, DeletingAsksFirstAndTheComposerLosesADeletedSelection) {
    startWith({{"UMC", "050", "@sms.umc.example"}, {"Life", "063", "@sms.life.example"}});
    selectInComposer("Life   063");
    openWindow();
    selectRow(1);
    // The first answer is no, and the table must still hold both records: 3 elements with the
    // field line.
    dialogs.expect(Kind::YesNo, QStringLiteral("no"));
    click9("del");
    EXPECT_EQ(dialogs.calls().back().text, q("Вы действительно хотите удалить запись?"));
    EXPECT_EQ(tableRows().size(), 3u);

    // Ctrl+Delete in the grid asks the same question.
    grid()->setFocus();
    dialogs.expect(Kind::YesNo, QStringLiteral("yes"));
    // Row 1 is still current after the refusal, so the record that goes now is Life, the one
    // selected in the composer.
    QTest::keyClick(form9->windowHandle(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_THAT(tableRows(), ElementsAre("OPER:C:50 PRED:C:10 POST:C:30", "UMC|050|@sms.umc.example"));
    EXPECT_EQ(grid()->model()->rowCount(), 1);

    click9("btn_exit");
    EXPECT_EQ(composerOperators(), QStringList{QStringLiteral("UMC   050")});
    EXPECT_EQ(composerSelection(), QString()) << "the deleted operator is not replaced by another";
}

TEST_F(Operators, OnAnEmptyTableEditAndDeleteDoNothing) {
    startWith({});
    openWindow();
    click9("edit");
    // No dialog is announced in this test; a question about a record that does not exist would
    // show in calls() below.
    click9("del");
    grid()->setFocus();
    QTest::keyClick(form9->windowHandle(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_FALSE(form10->isVisible());
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Operators, RenamingTheSelectedOperatorLeavesTheComposerWithout) {
    startWith({{"UMC", "050", "@sms.umc.example"}});
    selectInComposer("UMC   050");
    openWindow();
    click9("edit");
    // Only the name changes, but that makes the key "Vodafone   050". Nothing matches the selected
    // "UMC   050" any more, and the box is left empty although the renamed entry is the only one
    // in it.
    in10("RName")->setText(QStringLiteral("Vodafone"));
    pressOk();
    click9("btn_exit");
    EXPECT_EQ(composerOperators(), QStringList{QStringLiteral("Vodafone   050")});
    EXPECT_EQ(composerSelection(), QString());
}

TEST_F(Operators, TheContextMenuAddsEditsAndDeletes) {
    startWith({{"UMC", "050", "@sms.umc.example"}});
    openWindow();
    auto* menu = in9<QMenu>("PopupMenu1");
    // The actions are used by position: 0 adds, 1 edits, 2 is the separator and 3 deletes. The
    // size is asserted first because the indexing below relies on it.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions()[2]->isSeparator());

    menu->actions()[0]->trigger();
    EXPECT_EQ(form10->windowTitle(), q("Новый"));
    EXPECT_EQ(in10("RName")->text(), QString());
    in10<QPushButton>("BitBtn2")->click();
    menu->actions()[1]->trigger();
    EXPECT_EQ(in10("RName")->text(), QStringLiteral("UMC"));
    in10<QPushButton>("BitBtn2")->click();
    dialogs.expect(Kind::YesNo, QStringLiteral("yes"));
    menu->actions()[3]->trigger();
    EXPECT_EQ(tableRows().size(), 1u);
}

// A language that gives adding and editing the same caption leaves the editor always adding.
TEST_F(Operators, OneCaptionForBothModesAlwaysAdds) {
    startWith({{"UMC", "050", "@sms.umc.example"}});
    // This is the caption that adding has, so the editor opened by the edit button cannot be told
    // from one opened to add. OK with the values untouched then appends a second copy of the
    // record instead of rewriting the first.
    context.workspace->catalogue().set("stredit", cp("Новый"));
    openWindow();
    click9("edit");
    pressOk();
    EXPECT_THAT(tableRows(),
                ElementsAre("OPER:C:50 PRED:C:10 POST:C:30", "UMC|050|@sms.umc.example", "UMC|050|@sms.umc.example"));
}

TEST_F(Operators, AChangeOfARecordAnotherProcessHoldsIsRefusedAndTheEditorStaysOpen) {
    startWith({{"UMC", "050", "@sms.umc.example"}});
    openWindow();
    // A second Dataset on the same file plays the other process: the lock its edit() takes is met
    // by the program's own table when OK is pressed.
    tables::Dataset other((folder.path() / "operator.DBF").string(), tables::DatasetOptions{true, {}, {}});
    other.open();
    other.edit(); // holds the lock of record 1

    click9("edit");
    in10("RName")->setText(QStringLiteral("Changed"));
    dialogs.expect(Kind::Error);
    pressOk();
    EXPECT_TRUE(dialogs.allAnswered());
    ASSERT_FALSE(dialogs.calls().empty());
    // The catalogue's text has two places to fill: %1 is the record number and %2 the quoted file
    // name.
    EXPECT_EQ(dialogs.calls().back().text, // in the interface's language
              ui::toQString(context.workspace->catalogue().text("RecordLocked"))
                  .replace("%1", "1")
                  .replace("%2", "\"operator.DBF\""));
    EXPECT_TRUE(form10->isVisible());
    // The refused change must not leave the table in edit mode. The typed name stays in the box,
    // so once cancel() below has let the lock go, pressing OK again is enough to store it.
    EXPECT_FALSE(context.workspace->DBOper.isEditing());
    other.cancel();
    pressOk();
    EXPECT_FALSE(form10->isVisible());
    EXPECT_EQ(tableRows()[1], "Changed|050|@sms.umc.example");
}

} // namespace

namespace {

// Adds a parameter to the Operators fixture: the domain of the second operator, which decides how
// wide the last column has to be.
class OperatorColumns : public Operators, public ::testing::WithParamInterface<const char*> {};

// Every column shows its title and its longest entry whole; the window stays on the screen, and
// beyond its edge the grid scrolls.
TEST_P(OperatorColumns, FitTheirContentsAndTheWindowStaysOnTheScreen) {
    // Without this wrapper a failed start would end startWith alone, and the test would go on with
    // null windows.
    ASSERT_NO_FATAL_FAILURE(startWith({{"UMC", "050", "@sms.umc.example"}, {"Kyivstar", "067", GetParam()}}));
    openWindow();
    ui::DataGrid* g = grid();
    int total = 0;
    for (int column = 0; column < g->model()->columnCount(); ++column) {
        SCOPED_TRACE(column);
        for (int row = 0; row < g->model()->rowCount(); ++row) {
            const QString entry = g->model()->index(row, column).data().toString();
            // Strictly greater, because a cell needs some room beside its text; at equal width the
            // entry would be cut.
            EXPECT_GT(g->columnWidth(column), g->fontMetrics().horizontalAdvance(entry)) << entry.toStdString();
        }
        EXPECT_GE(g->columnWidth(column), g->horizontalHeader()->sectionSizeHint(column));
        total += g->columnWidth(column);
    }
    const QRect screen = form9->screen()->availableGeometry();
    EXPECT_LE(form9->frameGeometry().width(), screen.width());
    // A window within 100 pixels of the screen's width counts as having reached the edge, where
    // the grid may scroll. On a screen 1280 wide, for example, the columns must fit without
    // scrolling while the window is narrower than 1180.
    if (form9->width() < screen.width() - 100) {
        EXPECT_LE(total, g->viewport()->width()) << "a column is cut while the screen has room";
    }
    // Coming back to the window does not grow it again.
    const int width = form9->width();
    // Leaving for the main window and clicking its button again activates the operators window a
    // second time. If the fitting added to the width on each activation, the two widths would
    // differ.
    main->activateWindow();
    ASSERT_TRUE(activated(main));
    openWindow();
    EXPECT_EQ(form9->width(), width);
}

// The choice lives in the settings under the operator's key, follows a rename, and an operator
// set back to the e-mail gateway stays there.
TEST_F(Operators, TheSendThroughChoiceIsKeptUnderTheOperatorsKeyAndFollowsARename) {
    startWith({{"UMC", "050", "@sms.umc.example"}, {"Life", "063", "@sms.life.example"}});
    const std::string_view transports = settings::kTransportsKey;
    openWindow();
    selectRow(0);
    click9("edit");
    ASSERT_TRUE(activated(form10));
    auto* through = in10<QComboBox>("RTransport");
    // The box is used by position: 0 is e-mail, 1 the Android phone and 2 the modem. The registry
    // keeps the same number, as the checks after each OK show for 1 and 0.
    ASSERT_EQ(through->count(), 3);
    EXPECT_EQ(through->currentIndex(), 0) << "an operator without a choice goes by e-mail";
    EXPECT_EQ(through->itemText(1), q("телефон Android"));
    const auto* items = qobject_cast<QStandardItemModel*>(through->model());
    ASSERT_NE(items, nullptr);
    // This depends on the machine: where a ModemManager is running, the state of the modem entry
    // is left unchecked.
    if (!sending::modemServiceAvailable()) {
        EXPECT_FALSE(items->item(2)->isEnabled()) << "no ModemManager here: the modem cannot be chosen";
        EXPECT_EQ(items->item(2)->toolTip(), q("ModemManager не запущен: отправка через модем недоступна"));
    }
    through->setCurrentIndex(1);
    pressOk();
    EXPECT_EQ(registry->readDword(transports, "UMC   050"), 1u);
    // A stored 0 would mean e-mail as well, so valueExists is what can show that nothing was
    // written at all.
    EXPECT_FALSE(registry->valueExists(transports, "Life   063")) << "nothing is written for the default";

    ASSERT_TRUE(activated(form9));
    selectRow(0);
    click9("edit");
    ASSERT_TRUE(activated(form10));
    EXPECT_EQ(in10<QComboBox>("RTransport")->currentIndex(), 1);
    // The transport box is not touched here, so the choice of 1 has to move to the new key through
    // the rename alone.
    in10("RName")->setText(QStringLiteral("UMC2"));
    pressOk();
    EXPECT_EQ(registry->readDword(transports, "UMC2   050"), 1u);
    EXPECT_EQ(registry->readDword(transports, "UMC   050"), 0u) << "the old key gives its choice up";

    ASSERT_TRUE(activated(form9));
    selectRow(0);
    click9("edit");
    ASSERT_TRUE(activated(form10));
    in10<QComboBox>("RTransport")->setCurrentIndex(0);
    pressOk();
    EXPECT_EQ(registry->readDword(transports, "UMC2   050"), 0u);
    // Added with a choice, an operator has it from the start; the settings reach the file at exit.
    ASSERT_TRUE(activated(form9));
    click9("Add");
    ASSERT_TRUE(activated(form10));
    EXPECT_EQ(in10<QComboBox>("RTransport")->currentIndex(), 0);
    fill(QStringLiteral("Home"), QStringLiteral("099"), QStringLiteral("sms.home.example"));
    in10<QComboBox>("RTransport")->setCurrentIndex(1);
    pressOk();
    stop();
    // A second registry loaded from the file shows what was saved, not what the program held in
    // memory, so stop() has to come first.
    settings::UserRegistry saved(settingsFile());
    saved.load();
    EXPECT_EQ(saved.readDword(transports, "Home   099"), 1u);
    EXPECT_EQ(saved.readDword(transports, "UMC2   050"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Domains, OperatorColumns,
                         ::testing::Values("@sms.kyivstar.example.org",
                                           "@averyveryveryveryveryveryveryveryverylong.domain.example.subdomain."
                                           "subdomain.subdomain.subdomain.subdomain.subdomain.subdomain.example.org"),
                         [](const auto& info) {
                             // Test names within a suite must be unique, so a third domain would
                             // need a name of its own here.
                             return std::string(info.index == 0 ? "Longer" : "WiderThanTheScreen");
                         });

} // namespace
