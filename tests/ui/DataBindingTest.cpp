// Controls bound to a table follow its cursor and move it, in a small window of their own.
#include "ui/DataBinding.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "ui/Text.h"
#include "util/TempDir.h"

#include <QHeaderView>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Binds a grid, a memo and a label to one table of three records, so that a single cursor move has
// to show in all of them. Each test begins with the cursor on Anna.
class Binding : public ::testing::Test {
protected:
    Binding() {
        // The table files have to exist before the datasets open them.
        tables::createTable(folder.path(), tables::outboxSchema());
        tables::createTable(folder.path(), tables::sentSchema());
        out.open();
        for (const char* name : {"Anna", "Boris", "Vera"})
            add(out, name, std::string("text of ") + name);
        sent.open();
        add(sent, "Sent one", "gone");
        out.first();

        auto* layout = new QVBoxLayout(&window);
        model = new ui::DatasetModel(&out, {{"NAME", "Имя", 30}, {"NOMB", "Номер", 0}}, &window);
        grid = new ui::DataGrid(&window);
        grid->setDatasetModel(model);
        memo = new ui::DataMemo(&window);
        memo->bind(&out, "MESSAGE");
        label = new ui::DataLabel(&window);
        label->bind(&out, "NAME");
        layout->addWidget(grid);
        layout->addWidget(memo);
        layout->addWidget(label);
        window.show();
    }

    // The order matters: insert starts the record, the field texts go into it, and post ends the
    // edit. NOMB is the same in every record, so the tests tell records apart by NAME and MESSAGE.
    static void add(tables::Dataset& table, const std::string& name, const std::string& message) {
        table.insert();
        table.setFieldText("NAME", name);
        table.setFieldText("NOMB", "123");
        table.setFieldText("MESSAGE", message);
        table.post();
    }

    // Keep this order of members. The datasets are given bare file names, so the working folder is
    // set up before them. Destruction runs in reverse: the window takes its child controls with it
    // before the tables they are bound to go, and the folder goes last.
    testutil::TempDir folder;
    testutil::WorkingFolder cwd{folder.path()};
    tables::Dataset out{"mesoff.DBF"};
    tables::Dataset sent{"sent.DBF"};
    QWidget window;
    ui::DatasetModel* model = nullptr;
    ui::DataGrid* grid = nullptr;
    ui::DataMemo* memo = nullptr;
    ui::DataLabel* label = nullptr;
};

TEST_F(Binding, TheGridShowsTheLiveRecordsWithTheirTitles) {
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("Имя"));
    EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), "Boris");
    // The field is named in lower case on purpose: the column was declared as NAME and is still
    // found.
    EXPECT_TRUE(model->setColumnTitle("name", "Name"));
    EXPECT_EQ(grid->horizontalHeader()->model()->headerData(0, Qt::Horizontal).toString(), "Name");

    // Rows count from 0 over the live records. Deleting row 1, Boris, moves Vera from row 2 to row
    // 1, so the current row number stays while the record under it changes, and the label has to
    // notice that.
    out.moveToRow(1);
    out.deleteRecord();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), "Vera");
    EXPECT_EQ(grid->currentIndex().row(), 1); // the next record became current
    EXPECT_EQ(label->text(), "Vera");
}

// A column narrower than its title, or than a longer title a language file gives, widens to it.
TEST_F(Binding, AColumnIsAtLeastAsWideAsItsTitle) {
    auto* narrow = new ui::DatasetModel(&sent, {{"NOMB", "N", 1}, {"NAME", "Name", 0}}, &window);
    auto* other = new ui::DataGrid(&window);
    other->setDatasetModel(narrow);
    const int before = other->columnWidth(0);
    EXPECT_TRUE(narrow->setColumnTitle("NOMB", QString::fromUtf8("Номер получателя сообщения")));
    EXPECT_GT(other->columnWidth(0), before);
    // Growing is not enough, as a wider column could still cut its title; the header's own size
    // hint is the least width that shows it.
    EXPECT_GE(other->columnWidth(0), other->horizontalHeader()->sectionSizeHint(0));
}

TEST_F(Binding, TheCurrentRowAndTheCurrentRecordFollowEachOther) {
    out.last();
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_EQ(label->text(), "Vera");
    EXPECT_EQ(memo->toPlainText(), "text of Vera");

    // The cell is in the second column, yet the record is chosen by its row alone.
    grid->setCurrentIndex(model->index(0, 1));
    EXPECT_EQ(out.visibleRow(), 0);
    EXPECT_EQ(out.fieldText("NAME"), "Anna");
    EXPECT_EQ(label->text(), "Anna");
}

TEST_F(Binding, AMemoEditIsWrittenWhenTheCursorNextMoves) {
    out.first();
    memo->setPlainText(QString::fromUtf8("новый текст"));
    // Changing the memo's text is enough to put the dataset into editing; the move by next() below
    // ends it and stores the text.
    EXPECT_TRUE(out.isEditing());
    out.next();
    EXPECT_FALSE(out.isEditing());
    out.first();
    // The dataset gives windows-1251 bytes, so the expected text is converted first, while the
    // memo is compared as a QString.
    EXPECT_EQ(out.fieldText("MESSAGE"), ui::toCp1251(QString::fromUtf8("новый текст")));
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("новый текст"));
}

TEST_F(Binding, TheDataSourceCanBeSwitchedToAnotherTable) {
    // The model keeps its column list over the switch, so the new table needs the same field
    // names; both tables here have NAME and NOMB.
    model->setDataset(&sent);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::DisplayRole).toString(), "Sent one");
    model->setDataset(&out);
    EXPECT_EQ(model->rowCount(), 3);
}

} // namespace
