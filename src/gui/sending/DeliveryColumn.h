#pragma once

#include "sending/DeliveryLog.h"

#include <QObject>
#include <vector>

class ArchiveView;
class DeliveryWatch;
class QBoxLayout;
class QComboBox;
struct AppContext;

// The archive's column of delivery states and the list that narrows the sent messages by them:
// fed by a DeliveryWatch while the archive is on screen, in the interface's words.
class DeliveryColumn : public QObject {
    Q_OBJECT
public:
    // The list goes at the end of the given tool bar row.
    DeliveryColumn(AppContext& context, ArchiveView& view, QBoxLayout& toolBar, QWidget* parent);

    // The column and the list belong to the sent messages; the outbox shows neither.
    void showFor(bool sentMessages);
    void setOnScreen(bool on);

private:
    void fillFilter();
    void filterChange();
    void show(const std::vector<sending::Delivery>& deliveries);

    AppContext& context_;
    ArchiveView& view_;
    QComboBox* filter_ = nullptr;
    DeliveryWatch* watch_ = nullptr;
    std::vector<sending::Delivery> shown_;
    bool sentMessages_ = false;
};
