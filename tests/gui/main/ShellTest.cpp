/*
 * Checks the main window as the user first meets it: the order in which the windows come and go,
 * the state of its controls, the exit page, and the status panels. A test starts the program
 * through the fixture and then reads the live widgets, found by object name. Tests that ask about
 * visibility show the window first, since a child of a hidden window never counts as visible.
 * Panel texts pass through the program as CP1251 but stand in the labels as Unicode, so the tests
 * convert between the two.
 */
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "text/Codepage.h"
#include "ui/PageControl.h"
#include "ui/ToolBarDivider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

class Shell : public ProgramFixture {};

// The creation order is not the numeric one: Form5 follows Form3, and Form4 comes after Form6.
// Destruction must be its exact mirror, so a window may rely on those created before it for its
// whole life.
TEST_F(Shell, WindowsAreCreatedInOrderAndDestroyedInReverse) {
    ASSERT_TRUE(start());
    const std::vector<QString> expected = {"Form1", "Form2", "Form3", "Form5",  "Form6", "Form4",
                                           "Form7", "Form8", "Form9", "Form10", "Form11"};
    EXPECT_EQ(program->creationLog(), expected);

    // The slots write into this local list, so stop() has to destroy the windows before the test
    // returns.
    std::vector<QString> destroyed;
    for (QWidget* w : program->windows()) {
        // Read now and copied into the slot, because the widget is already being torn down when
        // destroyed is emitted.
        const QString name = w->objectName();
        QObject::connect(w, &QObject::destroyed, [&destroyed, name] { destroyed.push_back(name); });
    }
    stop();
    EXPECT_EQ(destroyed, std::vector<QString>(expected.rbegin(), expected.rend()));
    // The context's pointers are cleared along with the windows; the first and the last created
    // stand for the rest.
    EXPECT_EQ(context.form1, nullptr);
    EXPECT_EQ(context.form11, nullptr);
}

// Compares the window with fixed tables of pages, captions and control states. Sizes are checked
// as lower bounds, because fonts may make the window larger.
TEST_F(Shell, MainWindowStartsWithTheGivenControlsAndStates) {
    ASSERT_TRUE(start());
    TForm1* w = context.form1;
    w->show();
    EXPECT_EQ(w->windowTitle(), "Quillpost");
    EXPECT_GE(w->width(), 330);
    EXPECT_GE(w->height(), 299);
    EXPECT_EQ(w->minimumSize(), w->maximumSize()); // fixed size

    // The page names are not in numeric order: TabSheet5, the connection page, is third. An ASSERT
    // guards the count, since the loop below indexes five pages.
    ui::PageControl* pages = control<ui::PageControl>("PageControl1");
    ASSERT_EQ(pages->pageCount(), 5);
    const char* pageNames[] = {"TabSheet1", "TabSheet2", "TabSheet5", "TabSheet3", "TabSheet4"};
    const char* captions[] = {"SMS сообщение", "Параметры", "Соединение", "О программе", "Выход"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pages->page(i)->objectName(), pageNames[i]);
        EXPECT_EQ(pages->tabButton(pages->page(i))->text(), QString::fromUtf8(captions[i]));
        EXPECT_FALSE(pages->tabButton(pages->page(i))->icon().isNull());
    }

    // The two flags are independent: num_cop, for example, is enabled yet hidden.
    struct Expect {
        const char* name;
        bool enabled;
        bool hidden;
    };
    // Names are looked up as object names, so renaming a widget breaks its row here.
    const Expect controls[] = {
        {"BtnOut", false, false},  {"BtnSent", false, false},   {"BtnSentAll", true, false},
        {"Btnoper", true, false},  {"BtnPhone", true, false},   {"btnmulti", true, false},
        {"btnaddr", true, false},  {"btnmessage", true, false}, {"BtnSentDbl", false, false},
        {"CaptMes", true, true},   {"BtnHelp", true, false},    {"Bevel6", true, true},
        {"num_cop", true, true},   {"Label13", true, true},     {"Label14", true, true},
        {"nfile", true, true},     {"notfound", true, true},    {"ErrorWrite", true, true},
        {"ErrorBase", true, true},
    };
    for (const Expect& c : controls) {
        auto* control = w->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        // Brings the control's page to the front, because a widget on a page behind another is not
        // visible whatever its own flag says. A control outside the pages, such as a tool bar
        // button, matches none and leaves the current page alone.
        for (int i = 0; i < pages->pageCount(); ++i)
            if (pages->page(i)->isAncestorOf(control))
                pages->setCurrentPage(pages->page(i));
        EXPECT_EQ(control->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(!control->isVisible(), c.hidden) << c.name;
    }
    // The tool bar's buttons in their order, "|" for a divider line (gaps left out).
    QStringList bar;
    // Walks the actions rather than the child widgets, because the actions keep the order shown on
    // the bar.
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
    // The test server draws its port from 20000 to 32000, which fits under this limit.
    EXPECT_EQ(port->maximum(), 32765);
    EXPECT_EQ(w->findChild<QLineEdit*>("APassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->findChild<QComboBox*>("language")->itemText(0), "(Default)");
    EXPECT_NE(w->findChild<QWidget*>("Stat"), nullptr);
}

// Clicks the tab as a user would, with no further button or question in between. Both results are
// checked right after the click, so closing has to happen within it.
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

// Panel 1 is read through panel(), which returns CP1251, hence the conversion of the expected
// text.
TEST_F(Shell, FirstShowWritesTheAlphabetPanel) {
    ASSERT_TRUE(start());
    context.form1->show();
    EXPECT_EQ(context.form1->panel(1), codepage::utf8ToCp1251("Англ"));
}

// Two halves: the program's usual texts must fit unshortened, while an overlong sender address
// must be cut in the label and still be available in full.
TEST_F(Shell, StatusTextsFitTheirPanelsAndOnlyWhatNoWidthHoldsIsCut) {
    ASSERT_TRUE(start());
    TForm1* w = context.form1;
    w->show();
    auto* status = control<QLabel>("StatPanel0");
    const std::vector<std::pair<int, std::string>> texts = {
        {0, "Помещено в \"Исходящие\""},
        {0, "Сообщения не отправлены"},
        {0, "Отправка сообщения 12.3"},
        {0, "Отправлено сообщений: 120"},
        {0, "Disconnecting..."},
        {1, "Англ"},
        {1, "Рус"},
        {2, "Осталось 159 симв.,  12 сообщ."},
        {2, "Ошибка количества символов"},
    };
    for (const auto& [index, text] : texts) {
        SCOPED_TRACE(text);
        // An empty tooltip afterwards shows that the text was not shortened, since a shortened one
        // carries its full text there.
        w->setPanel(index, codepage::utf8ToCp1251(text));
        auto* panel = control<QLabel>(("StatPanel" + std::to_string(index)).c_str());
        EXPECT_EQ(panel->text(), QString::fromUtf8(text.c_str()));
        EXPECT_TRUE(panel->toolTip().isEmpty());
        // Whole inside the frame, past the label's indent of half an "x".
        const QFontMetrics metrics = panel->fontMetrics();
        EXPECT_LE(metrics.horizontalAdvance(panel->text()) + metrics.horizontalAdvance('x') / 2,
                  panel->contentsRect().width());
    }

    // Too long for panel 0: the label ends in an ellipsis (U+2026) and the tooltip holds the whole
    // text. Code that reads the panel back must not get the shortened form.
    const std::string sender = "От: a.very.long.sender.name.of.someone@mail.example.org";
    w->setPanel(0, codepage::utf8ToCp1251(sender));
    EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << status->text().toStdString();
    EXPECT_EQ(status->toolTip(), QString::fromUtf8(sender.c_str()));
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251(sender)); // the program reads it whole

    // The long text must not have widened the window, which keeps its fixed size and stays on the
    // screen.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()));
}

} // namespace
