// The texts a run's report is shown in: panel 0 at the end, the list of messages that stayed,
// an SMTP failure in the catalogue's words.
#include "sending/Dispatch.h"

namespace sending {

// The wording follows the delivered count alone: 1 of 3 takes "PartDelivered", 2 of 3 takes
// "PartsDelivered". Both patterns get the two numbers in the same order, delivered first.
std::string partsDeliveredText(int delivered, int parts, const StringCatalogue& texts) {
    return fillIn(texts.text(delivered == 1 ? "PartDelivered" : "PartsDelivered"),
                  {std::to_string(delivered), std::to_string(parts)});
}

std::string errorText(const SmtpError& e, const StringCatalogue& texts) {
    // An error without a key has no catalogue wording, so its own what() text is shown unchanged.
    if (e.textKey().empty())
        return e.what();
    const std::string& pattern = texts.text(e.textKey());
    // An empty pattern also falls back to what(), so a gap in the catalogue does not hide the
    // reason.
    return pattern.empty() ? std::string(e.what()) : fillIn(pattern, e.textArgs());
}

std::string endOfRunText(const DispatchReport& report, const StringCatalogue& texts) {
    using Outcome = DispatchReport::Outcome;
    const std::string sent = std::to_string(report.sent), waiting = std::to_string(report.waiting);
    switch (report.outcome) {
    case Outcome::NothingToSend:
        return texts.text("nomessage");
    case Outcome::NotConnected:
    case Outcome::NoServer:
        return texts.text("notsent");
    case Outcome::Busy:
        return texts.text("SendBusy");
    case Outcome::Stopped:
        return fillIn(texts.text("SendStopped"), {sent, waiting});
    case Outcome::Finished:
    case Outcome::Failed:
        break;
    }
    // Finished and Failed meet here. The plain success text needs both conditions: with 5 sent, 0
    // waiting and an error set, the text still comes from the "NotSent" patterns, filled with 5
    // and 0.
    if (report.waiting == 0 && report.error.empty())
        return fillIn(texts.text("SentCount"), {sent});
    // "(see the list)" only when there is a list to see.
    return fillIn(texts.text(report.held.empty() ? "NotSentCountNoList" : "NotSentCount"), {sent, waiting});
}

std::string heldMessagesText(const DispatchReport& report, const StringCatalogue& texts) {
    if (report.held.empty())
        return {};
    std::string out = fillIn(texts.text("HeldTitle"), {std::to_string(report.held.size())});
    for (const HeldMessage& held : report.held) {
        std::string why;
        switch (held.reason) {
        case HeldMessage::Reason::Refused:
            why = held.reply;
            // A refused message may have gone out in part; the count follows the server's reply
            // after "; ", so that nobody takes the whole message for unsent.
            if (held.partsDelivered > 0)
                why += "; " + partsDeliveredText(held.partsDelivered, held.parts, texts);
            break;
        case HeldMessage::Reason::UnknownOperator:
            why = texts.text("HeldNoOperator");
            break;
        case HeldMessage::Reason::NoNumber:
            why = texts.text("HeldNoNumber");
            break;
        case HeldMessage::Reason::NoSender:
            why = texts.text("HeldNoSender");
            break;
        }
        // A reply can span several lines, but each held message gets one line in the list, so its
        // line breaks become blanks.
        for (char& c : why)
            if (c == '\n')
                c = ' ';
        // The break goes before each entry, which parts it from the title or the previous entry
        // and leaves none at the end.
        out += '\n';
        out += fillIn(texts.text("HeldLine"), {std::to_string(held.number), held.nomb, held.oper, why});
    }
    return out;
}

} // namespace sending
