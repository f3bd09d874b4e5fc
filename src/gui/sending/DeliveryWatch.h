#pragma once

#include "sending/DeliveryLog.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QThread;
struct AppContext;

// Follows how far the messages handed to the phone got while the archive is on screen: reads
// the delivery log again whenever it changes (a run of this program or of another one wrote
// it), and every kPollSeconds by the program's clock asks the phone about the messages still
// on their way, on a thread of its own so that a phone that is away holds up nothing.
class DeliveryWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollSeconds = 15;

    DeliveryWatch(AppContext& context, QObject* parent = nullptr);
    ~DeliveryWatch() override; // waits for a question in flight

    // On: looks at once and then at every tick. Off: nothing until it is on again.
    void setActive(bool on);
    // How often it looks at the log and the clock (1 s unless a test wants it sooner).
    void setTickInterval(int milliseconds) { timer_.setInterval(milliseconds); }
    bool polling() const;

signals:
    void deliveriesChanged(const std::vector<sending::Delivery>& deliveries);

private:
    void tick();
    void readLog(bool always);
    void startPoll();
    std::filesystem::path table() const;
    QDateTime now() const;

    AppContext& context_;
    QTimer timer_;
    std::unique_ptr<QThread> poll_;
    std::optional<QDateTime> lastPoll_;
    std::optional<std::filesystem::file_time_type> seen_; // of the log when it was last read
    std::uintmax_t seenSize_ = 0;
    bool pending_ = false; // the log names messages still on their way
};
