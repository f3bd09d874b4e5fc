// One language-file entry on a small window holding one control of each kind.
#include "ui/LanguageEntry.h"
#include "ui/DataBinding.h"
#include "ui/PageControl.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using ui::EntryResult;

// Without Q_OBJECT its meta-object is still that of QLabel, so className() cannot tell the two
// apart. KindsAreMatchedExactly needs them told apart, which takes the C++ type.
class DerivedLabel : public QLabel {
public:
    using QLabel::QLabel;
};

template <typename W> W* add(QWidget* parent, const char* name, const QString& text = QStringLiteral("old")) {
    auto* w = new W(parent);
    w->setObjectName(QLatin1String(name));
    // QComboBox and QGroupBox have no setText, so for them the text argument is dropped and only
    // the name and the hint are set.
    if constexpr (requires { w->setText(text); })
        w->setText(text);
    w->setToolTip(QStringLiteral("old hint"));
    return w;
}

// Holds one window with controls, actions and columns that mostly start as "old" with an "old
// hint", so a test sees both what an entry changed and what it left alone. The window owns the
// controls through their parent.
class Entry : public ::testing::Test {
protected:
    Entry() {
        label = add<QLabel>(&window, "LabelPhone");
        toolButton = add<QToolButton>(&window, "BtnOut");
        pushButton = add<QPushButton>(&window, "BtnSentDbl");
        radio = add<QRadioButton>(&window, "block");
        check = add<QCheckBox>(&window, "cbrus");
        combo = add<QComboBox>(&window, "mes");
        combo->addItem(QStringLiteral("first"));
        group = add<QGroupBox>(&window, "GroupBox1");
        edit = add<QLineEdit>(&window, "Nomber");
        derived = add<DerivedLabel>(&window, "Bound");
        dataLabel = add<ui::DataLabel>(&window, "DBText1");

        pages = new ui::PageControl(&window);
        page = pages->addPage(QStringLiteral("TabSheet1"), QStringLiteral("old"), QIcon());
        tabs = new QTabWidget(&window);
        auto* tabPage = new QWidget;
        // The name belongs to the page, but the caption to the tab that QTabWidget keeps for it,
        // so an entry for this name has to be carried over to the tab.
        tabPage->setObjectName(QStringLiteral("TabSheet9"));
        tabs->addTab(tabPage, QStringLiteral("old"));

        auto* bar = new QToolBar(&window);
        barAction = bar->addAction(QStringLiteral("old"));
        // The name is on the action, not on the button the tool bar makes for it.
        barAction->setObjectName(QStringLiteral("sel_mes"));
        barAction->setToolTip(QStringLiteral("old hint"));
        menu = new QMenu(&window);
        menuAction = menu->addAction(QStringLiteral("old"));
        menuAction->setObjectName(QStringLiteral("MenuDelete"));

        // No dataset is needed here, since the titles come from the column list.
        model = new ui::DatasetModel(nullptr, {{"NAME", "old", 0}, {"NOMB", "old", 0}}, &window);

        // A child of the window in the object tree, but a window of its own by its flag. A plain
        // search through all children would reach OtherLabel, which applyLanguageEntry must not
        // do.
        other = new QWidget(&window, Qt::Window);
        add<QLabel>(other, "OtherLabel");
    }

    // Leaving out the hint passes an empty one, which means the entry has none.
    EntryResult apply(const char* key, const char* value, const char* hint = "") {
        return ui::applyLanguageEntry(&window, QString::fromUtf8(key), QString::fromUtf8(value),
                                      QString::fromUtf8(hint));
    }
    QString title(int column) const { return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); }

    QWidget window;
    QLabel* label;
    QToolButton* toolButton;
    QPushButton* pushButton;
    QRadioButton* radio;
    QCheckBox* check;
    QComboBox* combo;
    QGroupBox* group;
    QLineEdit* edit;
    DerivedLabel* derived;
    ui::DataLabel* dataLabel;
    ui::PageControl* pages;
    QWidget* page;
    QTabWidget* tabs;
    QAction* barAction;
    QMenu* menu;
    QAction* menuAction;
    ui::DatasetModel* model;
    QWidget* other;
};

TEST_F(Entry, CaptionAndHintByKindOfControl) {
    EXPECT_EQ(apply("LabelPhone", "Phone", "Type it"), EntryResult::Applied);
    EXPECT_EQ(label->text(), "Phone");
    EXPECT_EQ(label->toolTip(), "Type it");

    EXPECT_EQ(apply("BtnOut", "", "Put into the outbox"), EntryResult::Applied);
    // The text was "old" before: an empty caption is written, whereas an empty hint changes
    // nothing.
    EXPECT_EQ(toolButton->text(), "");
    EXPECT_EQ(toolButton->toolTip(), "Put into the outbox");

    EXPECT_EQ(apply("BtnSentDbl", "Send"), EntryResult::Applied);
    EXPECT_EQ(pushButton->text(), "Send");
    EXPECT_EQ(pushButton->toolTip(), "old hint") << "an empty hint leaves the hint";

    EXPECT_EQ(apply("block", "Block typing"), EntryResult::Applied);
    EXPECT_EQ(radio->text(), "Block typing");
    EXPECT_EQ(radio->toolTip(), "old hint");

    EXPECT_EQ(apply("cbrus", "Send in Cyrillic", "Read the help first!"), EntryResult::Applied);
    EXPECT_EQ(check->text(), "Send in Cyrillic");
    EXPECT_EQ(check->toolTip(), "Read the help first!");

    EXPECT_EQ(apply("GroupBox1", "At the end of the message"), EntryResult::Applied);
    EXPECT_EQ(group->title(), "At the end of the message");

    EXPECT_EQ(apply("sel_mes", "", "Choose this message"), EntryResult::Applied);
    EXPECT_EQ(barAction->toolTip(), "Choose this message");
    EXPECT_EQ(apply("MenuDelete", "Delete", "ignored"), EntryResult::Applied);
    EXPECT_EQ(menuAction->text(), "Delete");
}

TEST_F(Entry, TabPagesOfBothKindsOfTabControl) {
    EXPECT_EQ(apply("TabSheet1", "SMS message"), EntryResult::Applied);
    EXPECT_EQ(pages->tabButton(page)->text(), "SMS message");
    // The page is named TabSheet9; component names are matched without regard to letter case.
    EXPECT_EQ(apply("tabsheet9", "Other"), EntryResult::Applied);
    EXPECT_EQ(tabs->tabText(0), "Other");
}

// Entries for a list add items instead of replacing its text: one item and two entries make three,
// and the chosen item stays the first.
TEST_F(Entry, ADropDownListIsAppendedTo) {
    EXPECT_EQ(apply("mes", "Outbox"), EntryResult::Applied);
    EXPECT_EQ(apply("MES", "Sent"), EntryResult::Applied);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "first");
    EXPECT_EQ(combo->itemText(2), "Sent");
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(Entry, AnItemAppendedToAListWithoutSelectionIsNotChosen) {
    combo->clear();
    int changes = 0;
    // Connected after clear(), so that the signal from clearing is not counted. QComboBox by
    // itself selects the first item put into an empty list, which would give index 0 and one
    // change; the entry must cause neither.
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&changes] { ++changes; });
    EXPECT_EQ(apply("mes", "Outbox"), EntryResult::Applied);
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(changes, 0);
}

// No control has this name. The key is a field name and leads to the matching column of the
// window's model, again whatever its letter case.
TEST_F(Entry, FieldsAreColumnTitles) {
    EXPECT_EQ(apply("nomb", "Number"), EntryResult::Applied);
    EXPECT_EQ(title(0), "old");
    EXPECT_EQ(title(1), "Number");
}

// Unlike component names, this key is case-sensitive. In lower case it is looked up as a
// component, and none is called that.
TEST_F(Entry, OnlyTheKeyCaptionSpelledSoTitlesTheWindow) {
    window.setWindowTitle(QStringLiteral("old"));
    EXPECT_EQ(apply("Caption", "Messages"), EntryResult::Applied);
    EXPECT_EQ(window.windowTitle(), "Messages");
    EXPECT_EQ(apply("caption", "Other"), EntryResult::NoComponent);
    EXPECT_EQ(window.windowTitle(), "Messages");
}

// UnsupportedKind means the name was found but its control takes no caption; NoComponent means
// nothing was found. Classes derived from QLabel fall under the first, although a plain QLabel
// takes a caption.
TEST_F(Entry, KindsAreMatchedExactly) {
    EXPECT_EQ(apply("Nomber", "x"), EntryResult::UnsupportedKind);
    EXPECT_EQ(edit->text(), "old");
    EXPECT_EQ(apply("Bound", "x"), EntryResult::UnsupportedKind);
    EXPECT_EQ(derived->text(), "old");
    EXPECT_EQ(apply("DBText1", "x"), EntryResult::UnsupportedKind);
    EXPECT_EQ(dataLabel->text(), "old");
}

// With a hint, the controls refused above return Applied although the caption is still dropped, so
// Applied does not prove that the caption was written.
TEST_F(Entry, OtherControlsTakeOnlyAHint) {
    EXPECT_EQ(apply("Nomber", "x", "Subscriber number"), EntryResult::Applied);
    EXPECT_EQ(edit->text(), "old");
    EXPECT_EQ(edit->toolTip(), "Subscriber number");
    EXPECT_EQ(apply("Bound", "x", "Recipient"), EntryResult::Applied);
    EXPECT_EQ(derived->text(), "old");
    EXPECT_EQ(derived->toolTip(), "Recipient");
}

TEST_F(Entry, UnknownNamesAndOtherWindowsAreNotReached) {
    EXPECT_EQ(apply("NoSuchControl", "x"), EntryResult::NoComponent);
    // The tool bar and the menu were given no object name, so a bare comparison of names would
    // match an empty key to them.
    EXPECT_EQ(apply("", "x"), EntryResult::NoComponent);
    EXPECT_EQ(apply("OtherLabel", "x"), EntryResult::NoComponent);
    // Searched from its own window the label is found, so the refusal above comes from the window
    // boundary and not from a wrong name.
    EXPECT_EQ(ui::findComponent(other, QStringLiteral("otherlabel"))->objectName(), "OtherLabel");
}

} // namespace
