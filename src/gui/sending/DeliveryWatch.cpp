/*
 * Runs on a one-second timer: a tick reads the delivery log if its time or size changed, then may
 * start a thread that asks the phone. That thread works on copies of the file name, endpoint and
 * time, and its answers come back through the log.
 */
#include "gui/sending/DeliveryWatch.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "sending/DeliveryPoll.h"
#include "sending/OutboxRun.h"
#include "settings/TransportSettings.h"
#include "tables/FileName.h"
#include "ui/Clock.h"

#include <QThread>
#include <algorithm>

DeliveryWatch::DeliveryWatch(AppContext& context, QObject* parent) : QObject(parent), context_(context) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &DeliveryWatch::tick);
}

DeliveryWatch::~DeliveryWatch() {
    // Destroying a QThread that still runs aborts the program, so the wait comes before poll_
    // goes.
    if (poll_)
        poll_->wait();
}

bool DeliveryWatch::polling() const {
    return poll_ && !poll_->isFinished();
}

void DeliveryWatch::setActive(bool on) {
    if (!on) {
        // A poll already running is left to end, and its end still reads the log.
        timer_.stop();
        return;
    }
    readLog(true);
    timer_.start();
    tick();
}

std::filesystem::path DeliveryWatch::table() const {
    const std::string name = context_.workspace->DSOut.tableName();
    return tables::findFileNoCase(name).value_or(name);
}

QDateTime DeliveryWatch::now() const {
    return QDateTime(context_.clock->today(), context_.clock->now());
}

void DeliveryWatch::readLog(bool always) {
    const std::filesystem::path file = sending::deliveryLogBeside(table());
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(file, ec);
    if (ec) {
        if (always)
            emit deliveriesChanged({});
        return;
    }
    // The size catches a second write that falls within the same time stamp.
    if (!always && seen_ == written && seenSize_ == size)
        return;
    // Both values were taken before the log is opened, so a write during the reading makes the
    // next tick read again.
    seen_ = written;
    seenSize_ = size;
    const sending::DeliveryLog log(file);
    pending_ = !log.unfinished().empty();
    emit deliveriesChanged(log.deliveries());
}

void DeliveryWatch::tick() {
    if (polling())
        return;
    readLog(false);
    if (!pending_ || !context_.registry || !context_.protector)
        return;
    // Without an earlier poll the first starts at once. After one at 14:05:30, a tick at 14:05:44
    // returns and one at 14:05:45 goes on.
    if (lastPoll_ && lastPoll_->secsTo(now()) < kPollSeconds)
        return;
    startPoll();
}

void DeliveryWatch::startPoll() {
    const settings::TransportSettings transports =
        settings::loadTransportSettings(*context_.registry, *context_.protector);
    if (transports.phone.address.empty())
        return;
    // Set before the outcome is known, so a failed poll also waits its full interval.
    lastPoll_ = now();
    // Short limits: a phone that stalls holds up the end of the program by no more than these.
    const sending::PhoneEndpoint endpoint =
        sending::phoneEndpoint(transports.phone, context_.smtpCaFile, std::min(context_.smtpConnectTimeoutMs, 2000),
                               std::min(context_.smtpReplyTimeoutMs, 3000));
    const std::int64_t at = lastPoll_->toSecsSinceEpoch();
    if (poll_)
        poll_->wait();
    // What the phone says goes into the log; the next tick reads it from there.
    poll_.reset(QThread::create(
        [file = table(), endpoint, at] { sending::pollPhoneDeliveries(file, endpoint, [at] { return at; }); }));
    connect(poll_.get(), &QThread::finished, this, [this] { readLog(false); });
    poll_->start();
}
