// The composer as the user meets it: typing, pasting, switching the alphabet and the limits.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "text/Codepage.h"
#include "ui/PageControl.h"
#include "ui/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QToolTip>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

// Drives the composer of the main window through its widgets and reads the results from the
// message field, the send buttons and the status panels. The panels hold windows-1251 bytes, so
// expected texts written in UTF-8 pass through cp() before they are compared. The first fixture
// shows the window with an operator, a sender and a number in place, which leaves the text as the
// thing that decides. The second leaves the window hidden, because what happens at the first show
// is itself tested. Most counts rest on one sum: the limit of the alphabet less the length of the
// sender.
std::string cp(const char* utf8) {
    return codepage::utf8ToCp1251(utf8);
}

class Composer : public ProgramFixture {
protected:
    // The 20-character sender fixes the room for text: 159 - 20 = 139 in Latin and 69 - 20 = 49 in
    // Cyrillic. The operator is put straight into the box, with no record added for it. A failed
    // start ends SetUp, and the test body is then skipped.
    void SetUp() override {
        ASSERT_TRUE(start());
        w = context.form1;
        w->show();
        control<QComboBox>("Operator")->addItem(QStringLiteral("UMC   050"));
        control<QComboBox>("Operator")->setCurrentIndex(0);
        control<QComboBox>("email")->addItem(QString(20, QLatin1Char('s'))); // a 20-character sender
        control<QComboBox>("email")->setCurrentIndex(0);
        control<QLineEdit>("Nomber")->setText(QStringLiteral("1234567"));
    }

    // Replaces the whole text in one change. setPlainText also drops the undo history, so the undo
    // test inserts its text in another way.
    void type(const QString& text) { control<QPlainTextEdit>("BodyMessage")->setPlainText(text); }
    // The three buttons have to agree. The state of BtnOut is returned, and a button that differs
    // from it is reported as a failure.
    bool sendButtonsEnabled() const {
        const bool out = control<QToolButton>("BtnOut")->isEnabled();
        EXPECT_EQ(control<QToolButton>("BtnSent")->isEnabled(), out);
        EXPECT_EQ(control<QPushButton>("BtnSentDbl")->isEnabled(), out);
        return out;
    }

    // Owned by the program, and valid from start() until the program is stopped.
    TForm1* w = nullptr;
};

TEST_F(Composer, EmptyTextDisablesTheButtonsAndClearsTheCounters) {
    type("abc");
    EXPECT_TRUE(sendButtonsEnabled());
    type("");
    EXPECT_FALSE(sendButtonsEnabled());
    EXPECT_EQ(w->panel(0), "");
    EXPECT_EQ(w->panel(2), "");
}

// One part holds the full room, but once the text is split each part gives up six characters. 140
// Latin letters need two parts of 133, and 266 - 140 = 126 are left; 50 in Cyrillic need two of
// 43, and 86 - 50 = 36 are left.
TEST_F(Composer, CountsAgainstTheLimitBesideTheSender) {
    control<QRadioButton>("razb")->click();
    struct Case {
        bool cyrillic;
        int length;
        const char* panel2;
    };
    const Case cases[] = {
        {false, 139, "Осталось 0 симв.,  1 сообщ."},
        {false, 140, "Осталось 126 симв.,  2 сообщ."},
        {true, 49, "Осталось 0 симв.,  1 сообщ."},
        {true, 50, "Осталось 36 симв.,  2 сообщ."},
    };
    for (const Case& c : cases) {
        control<QCheckBox>("cbrus")->setChecked(c.cyrillic);
        type(QString(c.length, QLatin1Char('a')));
        EXPECT_EQ(w->panel(2), cp(c.panel2)) << c.length;
        EXPECT_EQ(w->panel(1), cp(c.cyrillic ? "Рус" : "Англ"));
        EXPECT_EQ(w->panel(0), cp("От: ") + std::string(20, 's'));
    }
}

// The counter works on what will be sent: 139 - 6 = 133 in Latin and 49 - 4 = 45 in Cyrillic.
// Ticking the box is enough to count again, with no change to the text.
TEST_F(Composer, CyrillicLettersCountAsTheirTransliteration) {
    control<QRadioButton>("razb")->click();
    type(QString::fromUtf8("щь\nab")); // 3 + 1 + 2, the line break counts nothing
    EXPECT_EQ(w->panel(2), cp("Осталось 133 симв.,  1 сообщ."));
    control<QCheckBox>("cbrus")->setChecked(true); // both letters count one in Cyrillic
    EXPECT_EQ(w->panel(2), cp("Осталось 45 симв.,  1 сообщ."));
}

TEST_F(Composer, BlockTypingRemovesTheLastCharacterNotTheTypedOne) {
    // Exactly at the limit, with one z at the very end as a marker: if the cut takes the last
    // character, the z is what disappears.
    type(QString(139, QLatin1Char('a')).replace(138, 1, QLatin1Char('z')));
    QTextCursor cursor = control<QPlainTextEdit>("BodyMessage")->textCursor();
    cursor.setPosition(10);
    control<QPlainTextEdit>("BodyMessage")->setTextCursor(cursor);
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_X);
    const QString text = control<QPlainTextEdit>("BodyMessage")->toPlainText();
    EXPECT_EQ(text.size(), 139);
    EXPECT_EQ(text.at(10), QLatin1Char('x'));
    EXPECT_FALSE(text.contains(QLatin1Char('z')));
}

// With two line breaks at the end the text stays over the limit, whereas a single one, as in the
// undo test, does not prevent the cut. The counter then goes by parts even in block mode: 2 * 133
// - 150 = 116.
TEST_F(Composer, BlockTypingStopsAtAnEmptyLastLine) {
    const QString over = QString(150, QLatin1Char('a')) + QStringLiteral("\n\n");
    type(over);
    EXPECT_EQ(control<QPlainTextEdit>("BodyMessage")->toPlainText(), over);
    EXPECT_EQ(w->panel(2), cp("Осталось 116 симв."));
}

TEST_F(Composer, APasteFarOverTheLimitIsShortenedInOneChange) {
    // Created after SetUp, so it counts just the changes made here. Cutting one character at a
    // time would give 99861 further signals instead of one.
    QSignalSpy changes(control<QPlainTextEdit>("BodyMessage"), &QPlainTextEdit::textChanged);
    type(QString(100000, QLatin1Char('b')));
    EXPECT_EQ(control<QPlainTextEdit>("BodyMessage")->toPlainText().size(), 159 - 20);
    EXPECT_EQ(changes.count(), 2); // the paste and the one shortening
    EXPECT_EQ(w->panel(2), cp("Осталось 0 симв."));
}

// The block cut is one step of the editor's undo: taking it back restores the characters, and
// the rules then judge them under the setting chosen meanwhile.
TEST_F(Composer, CtrlZBringsBackWhatTheBlockRuleCut) {
    auto* body = control<QPlainTextEdit>("BodyMessage");
    const auto undo = [&] { QTest::keyClick(body, Qt::Key_Z, Qt::ControlModifier); };

    // insertPlainText keeps the undo history that setPlainText would reset.
    body->insertPlainText(QString(300, QLatin1Char('b'))); // a paste
    EXPECT_EQ(body->toPlainText().size(), 139);
    // Splitting is chosen before the undo; under the block rule the restored 300 characters would
    // be cut again at once. They need three parts, and 3 * 133 - 300 = 99.
    control<QRadioButton>("razb")->click();
    undo();
    EXPECT_EQ(body->toPlainText(), QString(300, QLatin1Char('b')));
    EXPECT_EQ(w->panel(2), cp("Осталось 99 симв.,  3 сообщ."));

    // Switching to Cyrillic cuts a text that fitted in Latin letters; back in Latin, Ctrl+Z restores it.
    control<QRadioButton>("block")->click();
    // clear() empties the undo history as well, so the steps of the first half cannot be reached
    // from here on.
    body->clear();
    const auto text = [](int latin) { return QString::fromUtf8("при") + QString(latin, QLatin1Char('a')) + '\n'; };
    // Three Cyrillic letters and 97 Latin ones make 100, which fits into 139. In Cyrillic there is
    // room for 49, so 46 of the Latin letters remain. The line break is not counted and stays at
    // the end.
    body->insertPlainText(text(97));
    control<QCheckBox>("cbrus")->setChecked(true);
    EXPECT_EQ(body->toPlainText(), text(46));
    control<QCheckBox>("cbrus")->setChecked(false);
    undo();
    EXPECT_EQ(body->toPlainText(), text(97));

    // Taken back while the rule still holds, the text is cut again, to the same length.
    control<QCheckBox>("cbrus")->setChecked(true);
    undo();
    // 3 + 46 letters and the line break.
    EXPECT_EQ(body->toPlainText().size(), 50);
}

TEST_F(Composer, SendButtonsNeedARecipientUnlessSendingToMany) {
    type("hello");
    EXPECT_TRUE(sendButtonsEnabled());
    // The number is changed as the user changes it, in the focused field: a change made from
    // code does not count again.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return w->isActiveWindow(); }, 2000));
    control<QLineEdit>("Nomber")->setFocus();
    control<QLineEdit>("Nomber")->clear();
    EXPECT_FALSE(sendButtonsEnabled());
    // Sending to many does not need the number field, so the buttons come back while it is still
    // empty. The second click returns to a single recipient.
    control<QToolButton>("btnmulti")->click();
    EXPECT_TRUE(sendButtonsEnabled());
    control<QToolButton>("btnmulti")->click();
    control<QLineEdit>("Nomber")->setText("12a");
    EXPECT_FALSE(sendButtonsEnabled());
    control<QLineEdit>("Nomber")->setText("1234567");
    control<QComboBox>("Operator")->setCurrentIndex(-1);
    // The added character makes the composer judge the recipient again, now with no operator
    // selected.
    control<QPlainTextEdit>("BodyMessage")->appendPlainText("x");
    EXPECT_FALSE(sendButtonsEnabled());
}

// The sender alone is longer than the limit, 170 against 159, so no part could hold any text and
// the panel shows an error in place of a count.
TEST_F(Composer, ASenderThatLeavesNoRoomShowsTheCountError) {
    control<QComboBox>("email")->addItem(QString(170, QLatin1Char('s')));
    control<QComboBox>("email")->setCurrentIndex(1);
    control<QRadioButton>("razb")->click();
    type("abc");
    EXPECT_EQ(w->panel(2), cp("Ошибка количества символов"));
}

// The dialogs are scripted in the order in which they open. 200 is held as 199, one less than
// entered, and stays in force even though the Cyrillic answer after it is refused.
TEST_F(Composer, LimitsDialogTakesLatinThenStopsAtLetters) {
    dialogs.expect(Kind::Input, "200");
    dialogs.expect(Kind::Input, "abc");
    dialogs.expect(Kind::Message);
    const int before = w->maxSymbols();
    control<QToolButton>("ColSymb")->click();
    ASSERT_EQ(dialogs.calls().size(), 3u);
    EXPECT_EQ(dialogs.calls()[0].title, QString::fromUtf8("Количество принимаемых символов"));
    EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8("Введите количество символов латиницы"));
    EXPECT_EQ(dialogs.calls()[1].text, QString::fromUtf8("Введите количество символов кириллицы"));
    EXPECT_EQ(dialogs.calls()[2].text, QString::fromUtf8("Вы ввели неверное число"));
    EXPECT_EQ(context.state.maxLatHeld, 199);
    EXPECT_EQ(context.state.maxRusHeld, 69);
    EXPECT_EQ(w->maxSymbols(), before); // until the next alphabet switch
    // Runs the handler of the alphabet box directly; that is the step at which the held limit
    // reaches the composer.
    w->cbrusClick();
    EXPECT_EQ(w->maxSymbols(), 199);
}

// The held value is one less than the answer, so 32768 is the largest one accepted and gives
// 32767, the top of a signed 16-bit number. A refused Latin answer ends the dialog: one question
// and one message for each click, and the limit stays at 159.
TEST_F(Composer, LimitsOutsideSixteenBitsAreRefused) {
    for (const char* answer : {"0", "-3", "32769", "40000"}) {
        dialogs.expect(Kind::Input, answer);
        dialogs.expect(Kind::Message);
        control<QToolButton>("ColSymb")->click();
        EXPECT_EQ(context.state.maxLatHeld, 159) << answer;
    }
    dialogs.expect(Kind::Input, "32768");
    dialogs.expect(Kind::Input, {}, true); // Cancel keeps the Cyrillic limit
    control<QToolButton>("ColSymb")->click();
    EXPECT_EQ(context.state.maxLatHeld, 32767);
    EXPECT_EQ(context.state.maxRusHeld, 69);
    // After Cancel the new limit is in force at once, unlike after the letters in the test before.
    EXPECT_EQ(w->maxSymbols(), 32767);
}

// The keyboard around the message field, and what the send buttons and recipient boxes hint.
class ComposerKeys : public ProgramFixture {
protected:
    // The window is not shown here, because its first show chooses the field that gets the focus.
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        ASSERT_TRUE(start());
        w = context.form1;
        pages = control<ui::PageControl>("PageControl1");
        pages->setCurrentPage(control<QWidget>("TabSheet1"));
    }

    TForm1* w = nullptr;
    // Like w, it dies with the program. A test that stops and starts again has to look both up
    // anew.
    ui::PageControl* pages = nullptr;
};

TEST_F(ComposerKeys, TheFirstShowStartsAtTheNumberOrAtTheTextWhenTheNumberIsThere) {
    w->show();
    EXPECT_EQ(w->focusWidget(), control<QLineEdit>("Nomber"));
    w->hide();
    // The focus is chosen at the first show, so the second case needs a fresh program and not just
    // a window shown again.
    stop();
    ASSERT_TRUE(start());
    w = context.form1;
    control<ui::PageControl>("PageControl1")->setCurrentPage(control<QWidget>("TabSheet1"));
    control<QLineEdit>("Nomber")->setText("0501234567");
    w->show();
    EXPECT_EQ(w->focusWidget(), control<QPlainTextEdit>("BodyMessage"));
}

TEST_F(ComposerKeys, TabLeavesTheMessageFieldAndCtrlTabTypesNothing) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto* body = control<QPlainTextEdit>("BodyMessage");
    body->setPlainText("text");
    body->setFocus();
    QTest::keyClick(body, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(body->toPlainText(), "text");
    QTest::keyClick(body, Qt::Key_Tab);
    EXPECT_EQ(body->toPlainText(), "text");
    // hasFocus() is false in an inactive window whatever the field does, so this check depends on
    // the activation above.
    EXPECT_FALSE(body->hasFocus());
}

TEST_F(ComposerKeys, SendButtonHintsNameTheirKeys) {
    w->show();
    struct Case {
        const char* button;
        const char* keys;
    };
    const Case cases[] = {
        {"BtnOut", "(Shift+F2)"},
        {"BtnSent", "(F2, Ctrl+Enter)"},
        {"BtnSentDbl", "(F2, Ctrl+Enter)"},
        {"BtnSentAll", "(Alt+F2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = control<QWidget>(c.button);
        // The event is built and sent by hand, which shows the hint at once, without a mouse or
        // the usual delay.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(button, &help);
        // The keys are added when the hint is shown; the toolTip property itself does not contain
        // them.
        EXPECT_EQ(QToolTip::text(), button->toolTip() + "  " + c.keys);
        QToolTip::hideText();
    }
}

TEST_F(ComposerKeys, ACompleteRecipientHintsAtItsGatewayAddress) {
    auto* number = control<QLineEdit>("Nomber");
    auto* oper = control<QComboBox>("Operator");
    number->setText("1234567");
    EXPECT_TRUE(number->toolTip().isEmpty()); // no operator yet
    // The key is the operator's name, three spaces and its code. The address is then built from
    // the code, the number and the operator's suffix: 050, 1234567 and @sms.umc.test.
    ASSERT_TRUE(w->SelectOperatorByKey("UMC   050"));
    EXPECT_EQ(number->toolTip(), QString::fromUtf8("1234567 → 0501234567@sms.umc.test"));
    EXPECT_EQ(oper->toolTip(), number->toolTip());
    number->setText("12a");
    EXPECT_TRUE(number->toolTip().isEmpty());
    EXPECT_TRUE(oper->toolTip().isEmpty());
}

} // namespace
