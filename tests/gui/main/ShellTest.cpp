#include "gui/main/ProgramFixture.h"

#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "text/Codepage.h"
#include "ui/Guard.h"
#include "ui/PageControl.h"
#include "ui/ToolBarDivider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <stdexcept>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

class Shell : public ProgramFixture {};

TEST_F(Shell, WindowsAreCreatedInOrderAndDestroyedInReverse) {
    ASSERT_TRUE(start());
    const std::vector<QString> expected = {"Form1", "Form2", "Form3", "Form5",  "Form6", "Form4",
                                           "Form7", "Form8", "Form9", "Form10", "Form11"};
    EXPECT_EQ(program->creationLog(), expected);

    std::vector<QString> destroyed;
    for (QWidget* w : program->windows()) {
        const QString name = w->objectName();
        QObject::connect(w, &QObject::destroyed, [&destroyed, name] { destroyed.push_back(name); });
    }
    stop();
    EXPECT_EQ(destroyed, std::vector<QString>(expected.rbegin(), expected.rend()));
    EXPECT_EQ(context.form1, nullptr);
    EXPECT_EQ(context.form11, nullptr);
}

TEST_F(Shell, CatalogueHoldsTheBuiltInTextsInWindows1251) {
    StringCatalogue catalogue;
    // The 39 built-in texts come first; the program's own added texts follow them.
    ASSERT_GE(catalogue.entries().size(), 39u);
    EXPECT_EQ(catalogue.entries().front().key, "strnew");
    EXPECT_EQ(catalogue.entries()[38].key, "strlat");
    EXPECT_EQ(catalogue.text("strnew"), "\xCD\xEE\xE2\xFB\xE9"); // Новый
    EXPECT_EQ(catalogue.text("puttooutbox"), codepage::utf8ToCp1251("Помещено в \"Исходящие\""));
    EXPECT_EQ(catalogue.text("ErrorServerPort"),
              codepage::utf8ToCp1251("Не правильно выполнены настройки сервера - порт"));
    EXPECT_EQ(catalogue.text("connecting"), codepage::utf8ToCp1251("Соединение..."));

    // Keys are set without regard to letter case; code reads them by their exact names.
    EXPECT_TRUE(catalogue.set("ERRORMAIL", "Invalid e-mail", "hint"));
    EXPECT_EQ(catalogue.text("errormail"), "Invalid e-mail");
    EXPECT_FALSE(catalogue.set("nosuchkey", "x"));
    EXPECT_EQ(catalogue.text("ErrorMail"), "");

    EXPECT_TRUE(catalogue.isAddingCaption(codepage::utf8ToCp1251("Новый")));
    EXPECT_FALSE(catalogue.isAddingCaption(codepage::utf8ToCp1251("Редактирование")));
    catalogue.set("strnew", "New");
    EXPECT_TRUE(catalogue.isAddingCaption("New"));
}

TEST_F(Shell, MainWindowStartsWithTheGivenControlsAndStates) {
    ASSERT_TRUE(start());
    TForm1* w = context.form1;
    w->show();
    EXPECT_EQ(w->windowTitle(), "Quillpost");
    EXPECT_GE(w->width(), 330);
    EXPECT_GE(w->height(), 299);
    EXPECT_EQ(w->minimumSize(), w->maximumSize()); // fixed size

    ui::PageControl* pages = control<ui::PageControl>("PageControl1");
    ASSERT_EQ(pages->pageCount(), 5);
    const char* pageNames[] = {"TabSheet1", "TabSheet2", "TabSheet5", "TabSheet3", "TabSheet4"};
    const char* captions[] = {"SMS сообщение", "Параметры", "Соединение", "О программе", "Выход"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pages->page(i)->objectName(), pageNames[i]);
        EXPECT_EQ(pages->tabButton(pages->page(i))->text(), QString::fromUtf8(captions[i]));
        EXPECT_FALSE(pages->tabButton(pages->page(i))->icon().isNull());
    }

    struct Expect {
        const char* name;
        bool enabled;
        bool hidden;
    };
    const Expect controls[] = {
        {"BtnOut", false, false},  {"BtnSent", false, false},   {"BtnSentAll", true, false},
        {"Btnoper", true, false},  {"BtnPhone", true, false},   {"btnmulti", true, false},
        {"btnaddr", true, false},  {"btnmessage", true, false}, {"BtnSentDbl", false, false},
        {"CaptMes", true, true},   {"BtnHelp", true, true},     {"Bevel6", true, true},
        {"num_cop", true, true},   {"Label13", true, true},     {"Label14", true, true},
        {"nfile", true, true},     {"notfound", true, true},    {"ErrorWrite", true, true},
        {"ErrorBase", true, true},
    };
    for (const Expect& c : controls) {
        auto* control = w->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        for (int i = 0; i < pages->pageCount(); ++i)
            if (pages->page(i)->isAncestorOf(control))
                pages->setCurrentPage(pages->page(i));
        EXPECT_EQ(control->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(!control->isVisible(), c.hidden) << c.name;
    }
    // The tool bar's buttons in their order, "|" for a divider line (gaps left out).
    QStringList bar;
    auto* toolBar = control<QToolBar>("ToolBar1");
    for (QAction* action : toolBar->actions()) {
        QWidget* item = toolBar->widgetForAction(action);
        if (qobject_cast<ui::ToolBarDivider*>(item))
            bar << "|";
        else if (qobject_cast<QToolButton*>(item))
            bar << item->objectName();
    }
    EXPECT_EQ(bar.join(' '), "BtnOut BtnSent BtnSentAll | Btnoper BtnPhone | btnmulti btnaddr | btnmessage");
    for (auto* b : w->findChildren<QToolButton*>())
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();

    EXPECT_EQ(w->findChild<QToolButton*>("BtnOut")->toolTip(), QString::fromUtf8("Положить в \"Исходящие\""));
    EXPECT_TRUE(w->findChild<QToolButton*>("btnmulti")->isCheckable());
    EXPECT_EQ(w->findChild<QLineEdit*>("Nomber")->maxLength(), 10);
    EXPECT_TRUE(w->findChild<QRadioButton*>("block")->isChecked());
    EXPECT_TRUE(w->findChild<QCheckBox*>("help")->isChecked());
    EXPECT_TRUE(w->findChild<QCheckBox*>("SaveSent")->isChecked());
    auto* copies = w->findChild<QSpinBox*>("num_cop");
    EXPECT_EQ(copies->value(), 1);
    EXPECT_EQ(copies->maximum(), 10000);
    auto* port = w->findChild<QSpinBox*>("EPort");
    EXPECT_EQ(port->value(), 25);
    EXPECT_EQ(port->maximum(), 32765);
    EXPECT_EQ(w->findChild<QLineEdit*>("APassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->findChild<QComboBox*>("language")->itemText(0), "(Default)");
    EXPECT_NE(w->findChild<QWidget*>("Stat"), nullptr);
}

TEST_F(Shell, ShowingTheExitPageClosesTheProgram) {
    ASSERT_TRUE(start());
    TForm1* w = context.form1;
    bool closed = false;
    QObject::connect(w, &TForm1::closed, [&closed] { closed = true; });
    w->show();
    QTest::mouseClick(control<ui::PageControl>("PageControl1")->tabButton(control<QWidget>("TabSheet4")),
                      Qt::LeftButton);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(Shell, FirstShowWritesTheAlphabetPanel) {
    ASSERT_TRUE(start());
    context.form1->show();
    EXPECT_EQ(context.form1->panel(1), codepage::utf8ToCp1251("Англ"));
}

TEST(Guard, AnUnexpectedErrorIsShownWithItsOwnTextAndTheProgramGoesOn) {
    ui::ScriptedDialogs dialogs;
    dialogs.expect(Kind::Error);
    bool after = false;
    ui::guarded(dialogs, nullptr, [] { throw std::runtime_error("Cannot open \"phone.dbf\": permission denied"); });
    ui::guarded(dialogs, nullptr, [&after] { after = true; });
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Cannot open \"phone.dbf\": permission denied");
    EXPECT_TRUE(after);
    EXPECT_TRUE(dialogs.unexpected().isEmpty());
}

TEST(ScriptedDialogsTest, ReportsCallsItDidNotExpect) {
    ui::ScriptedDialogs dialogs;
    dialogs.expect(Kind::Input, "200");
    dialogs.expect(Kind::Input, {}, true);
    EXPECT_EQ(dialogs.input(nullptr, "t", "p", "160"), "200");
    EXPECT_EQ(dialogs.input(nullptr, "t", "p", "70"), "70"); // Cancel returns the default
    EXPECT_FALSE(dialogs.askYesNo(nullptr, "delete?"));
    EXPECT_EQ(dialogs.unexpected().size(), 1);
}

} // namespace
