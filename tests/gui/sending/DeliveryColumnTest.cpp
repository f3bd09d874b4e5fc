// The archive's delivery column against a real phone peer on 127.0.0.1 whose states the test
// moves: what the phone says shows up while the window is open, when the program's clock says
// it is time to ask, and the filter narrows the sent messages by it.
#include "gui/main/SendingFixture.h"

#include "gui/sending/ArchiveWindow.h"
#include "gui/sending/DeliveryWatch.h"
#include "sending/PhonePeer.h"
#include "settings/TransportSettings.h"
#include "settings/UserRegistry.h"
#include "ui/DataBinding.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTest>
#include <QToolButton>
#include <fstream>

namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class DeliveryColumn : public SendingFixture {
protected:
    void SetUp() override {
        setState("");
        settings::UserRegistry file(settingsFile());
        file.load();
        file.writeDword(settings::kTransportsKey, "UMC   050", 1);
        file.writeString(settings::kPhoneKey, "Address", "127.0.0.1");
        file.writeDword(settings::kPhoneKey, "Port", static_cast<std::uint32_t>(phone.port()));
        file.writeString(settings::kPhoneKey, "Password", "secret");
        file.save();
    }
    // What the phone says of every message from now on.
    void setState(const char* state) { std::ofstream(stateFile) << state; }
    template <typename T> T* archiveControl(const char* name) const {
        T* found = context.form6->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QAbstractItemModel* grid() const { return archiveControl<ui::DataGrid>("DBGrid1")->model(); }
    QString cell(int row, int column) const { return grid()->index(row, column).data().toString(); }
    int deliveryColumn() const { return grid()->columnCount() - 1; }
    // The row of the message sent to that number.
    int rowOf(const char* nomb) const {
        for (int row = 0; row < grid()->rowCount(); ++row)
            if (cell(row, 3) == QLatin1String(nomb))
                return row;
        return -1;
    }
    void chooseFilter(int item) {
        auto* filter = archiveControl<QComboBox>("DeliveryFilter");
        filter->setCurrentIndex(item);
        emit filter->activated(item);
    }

    testutil::TempDir dir;
    std::filesystem::path stateFile = dir / "state";
    testutil::PhonePeer phone{{"--state-file", stateFile.string()}};
};

TEST_F(DeliveryColumn, ShowsEachStateThePhoneReportsWhileTheArchiveIsOpen) {
    startWith();
    queue("1111111", "UMC   050", "by phone");
    queue("2222222", "Kyivstar   067", "by mail");
    sendAll();
    ASSERT_EQ(phone.taken().size(), 1u);

    control<QToolButton>("btnmessage")->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(context.form6));
    auto* watch = context.form6->findChild<DeliveryWatch*>(QStringLiteral("DeliveryWatch"));
    ASSERT_NE(watch, nullptr);
    watch->setTickInterval(10);
    EXPECT_EQ(grid()->headerData(deliveryColumn(), Qt::Horizontal).toString(), q("Доставка"));
    const int byPhone = rowOf("1111111"), byMail = rowOf("2222222");
    ASSERT_GE(byPhone, 0);
    ASSERT_GE(byMail, 0);
    EXPECT_EQ(cell(byPhone, deliveryColumn()), q("ожидает отправки, 22.12.2026 14:05:09"));
    EXPECT_EQ(cell(byMail, deliveryColumn()), QString()) << "a gateway tells nothing of delivery";

    // The phone moves on; the archive asks once the program's clock says it is time.
    struct Step {
        const char* phoneSays;
        QTime at;
        const char* shown;
    };
    const Step steps[] = {
        {"Sent", QTime(14, 5, 30), "отправлено, 22.12.2026 14:05:30"},
        {"Delivered", QTime(14, 6, 0), "доставлено, 22.12.2026 14:06:00"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.phoneSays);
        setState(step.phoneSays);
        clock.set(QDate(2026, 12, 22), step.at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return cell(rowOf("1111111"), deliveryColumn()) == q(step.shown); }, 10000))
            << cell(rowOf("1111111"), deliveryColumn()).toStdString();
    }

    // The filter: every message, accepted, sent, delivered, failed.
    const int shownFor[] = {2, 0, 0, 1, 0};
    for (int item = 0; item < 5; ++item) {
        SCOPED_TRACE(item);
        chooseFilter(item);
        EXPECT_EQ(grid()->rowCount(), shownFor[item]);
    }
    chooseFilter(3);
    EXPECT_EQ(cell(0, 3), QStringLiteral("1111111"));
    // Sorted by how far they got: the message without a state first, then back to front.
    chooseFilter(0);
    QHeaderView* titles = archiveControl<ui::DataGrid>("DBGrid1")->horizontalHeader();
    emit titles->sectionClicked(deliveryColumn());
    EXPECT_EQ(cell(0, 3), QStringLiteral("2222222"));
    emit titles->sectionClicked(deliveryColumn());
    EXPECT_EQ(cell(0, 3), QStringLiteral("1111111"));
    // The outbox shows neither the column nor the list.
    auto* list = archiveControl<QComboBox>("mes");
    list->setCurrentIndex(0);
    EXPECT_FALSE(archiveControl<QComboBox>("DeliveryFilter")->isVisible());
    EXPECT_EQ(grid()->headerData(grid()->columnCount() - 1, Qt::Horizontal).toString(), q("Отправитель"));
}

} // namespace
