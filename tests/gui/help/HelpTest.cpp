// The Cyrillic help window on a started program: its text, its frame and what its button prepares.
#include "gui/main/ProgramFixture.h"

#include "gui/help/help.h"
#include "gui/main/main.h"
#include "gui/settings/LanguageApply.h"
#include "ui/PageControl.h"
#include "util/Controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

// Checks the help window, context.form4, on a program that each test starts for itself. The
// widgets are found by object name, and the checks cover the text, title and frame, the place of
// the button, and closing by Escape in two languages. The later tests press the button, or call
// its handler, and look at the main window, context.form1, where the operator, the message text,
// the alphabet and the current page change. The window belongs to the started program, so start()
// must succeed before a test asks for any control.
class Help : public ProgramFixture {
protected:
    QWidget* window() const { return context.form4; }
    // The search goes through nested children too, and W must be the widget's class or a base of
    // it. A missing widget fails the test under its name but does not stop it.
    template <typename W> W* control(const char* name) const {
        W* w = window()->findChild<W*>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
};

TEST_F(Help, TheHelpTextLineByLine) {
    ASSERT_TRUE(start());
    // Fifteen entries, two of them blank lines. The spaces at the start of the heading and at the
    // end of two lines are part of the text, so an editor that trims them in the source would
    // break the comparison.
    const QStringList expected = {
        QString::fromUtf8("Данная опция проверена только для оператора UMC."),
        QString::fromUtf8("Если оператор не поддерживает данную опцию, то будет приходить"),
        QString::fromUtf8("нечитаемое сообщение. Свяжитесь с оператором, чтобы узнать, что"),
        QString::fromUtf8("необходимо для приема сообщений на кириллице."),
        QString::fromUtf8("При включенном режиме проходит только 70 символов сообщения."),
        QString(),
        QString::fromUtf8("      Активация SMS сообщения с интернета на кириллице (UMC)"),
        QString::fromUtf8("Чтобы активировать прохождение sms на телефон на кириллице,"),
        QString::fromUtf8("необходимо, чтобы с телефона была отправлена sms по номеру 10108."),
        QString::fromUtf8("Стоимость отправки данного sms - стандартная."),
        QString::fromUtf8("Второй раз отправка sms сообщения по номеру 10108, отменяет "),
        QString::fromUtf8("данный режим приема сообщений."),
        QString(),
        QString::fromUtf8("Если вы хотите сгенерировать сообщение про номер 10108, то "),
        QString::fromUtf8("нажмите сюда"),
    };
    const QList<QLabel*> labels = window()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    // split() keeps empty parts by default, so the blank lines take their places in the list and a
    // lost one shifts everything after it.
    EXPECT_EQ(labels.front()->text().split(QLatin1Char('\n')), expected);
    EXPECT_EQ(window()->windowTitle(), QString::fromUtf8("Отправка сообщений на кириллице"));
    EXPECT_EQ(control<QToolButton>("SpeedButton1")->toolTip(), QString::fromUtf8("Сгенерировать sms сообщение"));
}

// English and Ukrainian help come through the language files; the Russian text is the window's own.
TEST_F(Help, EachShippedLanguageHasItsHelpAndEscapeClosesIt) {
    ASSERT_TRUE(start());
    const std::pair<const char*, const char*> cases[] = {
        {"English.lng", "This option has been tried with the operator UMC only."},
        {"Ukrainian.lng", "Цю можливість перевірено лише для оператора UMC."},
    };
    // Both files are applied to the same running program, so the Ukrainian text has to replace the
    // English one and not just the Russian.
    for (const auto& [file, firstLine] : cases) {
        SCOPED_TRACE(file);
        const QString path = QStringLiteral(QP_SOURCE_DIR "/Languages/") + QLatin1String(file);
        ASSERT_TRUE(languages::applyLanguageFile(context, path).isEmpty());
        window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        const QLabel* text = window()->findChild<QLabel*>();
        EXPECT_EQ(text->text().section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(firstLine));
        // Fourteen breaks make the same fifteen lines as the Russian text. Had the two characters
        // of an escape come through unconverted, the count would be 0.
        EXPECT_EQ(text->text().count(QLatin1Char('\n')), 14) << "line breaks, not \\n";
        EXPECT_FALSE(window()->windowTitle().contains(QString::fromUtf8("кириллице")));
        EXPECT_GE(window()->width(), text->sizeHint().width()) << "the text is not cut";
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        // The key goes to the native window, which exists once the widget has been shown, so it
        // takes the path of a real key press instead of being handed to a chosen widget.
        QTest::keyClick(window()->windowHandle(), Qt::Key_Escape);
        EXPECT_FALSE(window()->isVisible());
    }
}

TEST_F(Help, AFixedDialogFrameWithTheGenerateButtonAfterTheLastWords) {
    ASSERT_TRUE(start());
    QWidget* w = window();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_GE(w->width(), 495);
    EXPECT_GE(w->height(), 278);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(w->isModal());

    auto* label = control<QLabel>("Label1");
    auto* button = control<QToolButton>("SpeedButton1");
    EXPECT_GT(label->font().pointSizeF(), w->font().pointSizeF()) << "the help text is in larger type";
    // Where the last line's ink lies, read from the label as drawn.
    const QImage drawn = label->grab().toImage();
    // Dark pixels count as ink, which supposes dark letters on a light ground. The pixel positions
    // are later used as label coordinates.
    auto ink = [&drawn](int x, int y) { return qGray(drawn.pixel(x, y)) < 128; };
    auto rowHasInk = [&](int y) {
        for (int x = 0; x < drawn.width(); ++x)
            if (ink(x, y))
                return true;
        return false;
    };
    // The scan climbs from the foot of the image to the lowest row with ink, then on to the first
    // blank row above it. With ink in rows 250 to 262 and row 249 blank, bottom is 262 and top is
    // 250. The last line has no letter with a detached mark above it, so no blank row splits it.
    int bottom = drawn.height() - 1;
    while (bottom > 0 && !rowHasInk(bottom))
        --bottom;
    int top = bottom;
    while (top > 0 && rowHasInk(top - 1))
        --top;
    int right = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (ink(x, y))
                right = std::max(right, x);
    // The label's own coordinates are mapped to the window, because the button's geometry is
    // compared with them there.
    const QRect lastWords(label->mapTo(w, QPoint(0, top)), label->mapTo(w, QPoint(right, bottom)));
    const QRect place = button->geometry();
    EXPECT_GT(place.left(), lastWords.right()) << "after the words";
    // If the last ink is at x = 200, the button may start anywhere from 201 to 212.
    EXPECT_LE(place.left(), lastWords.right() + 12) << "right after them";
    EXPECT_TRUE(place.intersects(QRect(0, lastWords.top(), w->width(), lastWords.height()))) << "on their line";
    EXPECT_TRUE(w->rect().contains(place)) << "inside the window";
}

const char* const kActivation = "Для приема сообщений на кириллице, пошлите любую смс по номеру 10108";

class Generate : public Help {
protected:
    // Adds the operators before the start, so that the program comes up with them, selects the
    // entry named by before and runs the button's handler without showing the help window. Entries
    // read as name, three spaces, code; a text that is not in the box would leave nothing
    // selected.
    QString selectionAfter(const std::vector<std::pair<std::string, std::string>>& operators, const QString& before) {
        for (const auto& [name, code] : operators)
            addOperator(name, code, "@sms.example.test");
        EXPECT_TRUE(start());
        auto* box = testutil::control<QComboBox>(context.form1, "Operator");
        box->setCurrentIndex(box->findText(before));
        context.form4->SpeedButton1Click();
        return box->currentText();
    }
};

TEST_F(Generate, WithNoOperatorBeginningWithUmcTheSelectionStays) {
    EXPECT_EQ(selectionAfter({{"MTS", "050"}, {"umc", "066"}}, "umc   066"), "umc   066");
}

// Two entries begin with the capitals. The one added earlier wins, although the later one is named
// exactly UMC, and the lower-case entry before them is passed over.
TEST_F(Generate, TheFirstOperatorBeginningWithUmcInCapitalsIsSelected) {
    EXPECT_EQ(selectionAfter({{"MTS", "050"}, {"umc", "066"}, {"UMC Ukraine", "050"}, {"UMC", "095"}}, "MTS   050"),
              "UMC Ukraine   050");
}

TEST_F(Help, GenerateLeavesOnlyTheTextInLatinModeAndAwaitsTheNumber) {
    ASSERT_TRUE(start());
    TForm1* main = context.form1;
    main->show();
    auto* body = testutil::control<QPlainTextEdit>(main, "BodyMessage");
    auto* cbrus = testutil::control<QCheckBox>(main, "cbrus");
    auto* pages = testutil::control<ui::PageControl>(main, "PageControl1");
    // Cyrillic mode, an earlier text and another page are set up first, so that each change made
    // by the button can be seen.
    cbrus->setChecked(true);
    EXPECT_EQ(main->maxSymbols(), context.state.maxRusHeld);
    body->setPlainText(QStringLiteral("typed before"));
    pages->setCurrentPage(testutil::control<QWidget>(main, "TabSheet2"));
    testutil::control<QToolButton>(main, "BtnHelp")->click();
    ASSERT_TRUE(window()->isVisible());

    control<QToolButton>("SpeedButton1")->click();
    EXPECT_FALSE(cbrus->isChecked());
    EXPECT_EQ(main->maxSymbols(), context.state.maxLatHeld);
    EXPECT_EQ(body->toPlainText(), QString::fromUtf8(kActivation));
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(pages->currentPage()->objectName(), "TabSheet1");
    // Focus moves through the event loop once the help window has gone, so it is waited for and
    // not read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return testutil::control<QLineEdit>(main, "Nomber")->hasFocus(); }, 2000));
    EXPECT_EQ(testutil::control<QLineEdit>(main, "Nomber")->text(), "");
    EXPECT_NE(main->panel(2), "") << "the composer counted the prepared text";
}

TEST_F(Help, TheHelpButtonStandsBesideTheCyrillicOption) {
    ASSERT_TRUE(start());
    context.form1->show();
    auto* button = testutil::control<QToolButton>(context.form1, "BtnHelp");
    auto* cbrus = testutil::control<QCheckBox>(context.form1, "cbrus");
    testutil::control<ui::PageControl>(context.form1, "PageControl1")
        ->setCurrentPage(testutil::control<QWidget>(context.form1, "TabSheet2"));
    EXPECT_TRUE(button->isVisible());
    // Geometry is relative to the parent, so the heights compared next mean something only when
    // both widgets share one.
    EXPECT_EQ(button->parentWidget(), cbrus->parentWidget());
    EXPECT_LT(std::abs(button->geometry().center().y() - cbrus->geometry().center().y()), cbrus->height());
}

} // namespace
