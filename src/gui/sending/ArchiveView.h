#pragma once

#include "sending/PhoneClient.h"

#include <QAbstractProxyModel>
#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui {
class DatasetModel;
}

// The archive grid's own view of the shown table: sorted by one column and narrowed to the
// messages whose name, number or text contains a search text, and for the sent messages a
// column with how far each got (a transport that reports it) that the view can be narrowed by.
// Only the order on screen changes; the table and its cursor keep theirs.
class ArchiveView : public QAbstractProxyModel {
    Q_OBJECT
public:
    ArchiveView(ui::DatasetModel* source, QObject* parent = nullptr);

    // A column of the source, or -1 for the order of the table.
    void sortBy(int column, Qt::SortOrder order);
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }

    // Letter case does not matter; an empty text shows every message. A search that meets texts
    // not yet read reads what a keystroke's time allows and shows the messages found among them;
    // the rest is read in the pauses between events, and searchCompleted() says when the view
    // holds every message found.
    void setSearchText(const QString& text);
    bool narrowed() const { return !needle_.empty(); }
    bool searching() const { return partial_; }
    // How long one keystroke may spend reading texts (0: one batch of rows).
    void setKeystrokeReadTime(int milliseconds) { keystrokeReadMs_ = milliseconds; }

    // While the grid is on screen, the texts to search are read in the pauses between events,
    // so that the first letter typed finds them at hand.
    void setReadAhead(bool on);

    // While the grid is off screen a change of the table costs nothing here: the view shows no
    // rows until it is on screen again (or catchUp() is called), and sorts and narrows then.
    void setOnScreen(bool on);
    void catchUp();

    // How far a sent message got, by its record in the shown table; the number it went to ends
    // with the record's number, so that a record the archive reused is not taken for it.
    struct DeliveryMark {
        sending::MessageState state = sending::MessageState::Pending;
        QString text; // as the column shows it
        std::string number;
        std::int64_t time = 0; // of the state, seconds since 1970
    };
    // The delivery column after the table's own, with that title; off: no such column.
    void setDeliveryColumn(bool shown, const QString& title);
    bool deliveryColumnShown() const { return deliveryShown_; }
    int deliveryColumn() const; // -1 when off
    void setDeliveries(std::map<int, DeliveryMark> marks);
    // Only the messages in one of these states; none: every message.
    void setDeliveryFilter(std::set<sending::MessageState> states);

    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void searchCompleted();

private:
    void sourceReset();
    void arrange();
    void narrow();
    bool readSearchTextsFor(int milliseconds);
    void scheduleReadAhead();
    void readAheadSlice();
    const DeliveryMark* markOf(int sourceRow) const;

    ui::DatasetModel* source_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::string needle_;              // folded windows-1251
    std::vector<int> arranged_;       // every source row, in the chosen order
    std::vector<int> rows_;           // view row -> source row
    std::vector<int> viewRowOf_;      // source row -> view row, -1 when narrowed away
    std::vector<std::string> search_; // per source row: folded name, number and text
    int searchRead_ = 0;              // rows of search_ read so far
    bool readAhead_ = false;
    int keystrokeReadMs_ = 8;
    bool partial_ = false; // rows_ holds the matches among the rows read so far
    bool onScreen_ = false;
    bool stale_ = false; // the table changed while off screen: no rows until caught up
    QTimer readTimer_;   // the next slice of reading, in a pause between events
    bool deliveryShown_ = false;
    QString deliveryTitle_;
    std::map<int, DeliveryMark> marks_; // by record number
    std::set<sending::MessageState> deliveryFilter_;
};
