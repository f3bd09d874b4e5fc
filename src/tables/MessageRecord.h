#pragma once

#include "tables/Dataset.h"

#include <optional>
#include <string>
#include <vector>

namespace tables {

// One record of the outbox (mesoff.DBF) or the sent archive (sent.DBF); the two share their fields.
struct MessageRecord {
    std::optional<Date> date; // DATE: the day it was queued
    std::string time;         // TIME: the time of day, cut to 8 characters when stored
    std::string name;         // NAME: the recipient's name, may be empty
    std::string nomb;         // NOMB: the subscriber number as decimal digits
    std::string oper;         // OPER: the operator's key
    std::string message;      // MESSAGE: the text
    std::string from;         // FROM: the sender address
    bool operator==(const MessageRecord&) const = default;
};

// The current record of an open outbox or sent table (fields by position).
MessageRecord readMessage(const Dataset& table);

// The record's field texts in field order, as Dataset::appendRecords takes them.
std::vector<std::string> messageRow(const MessageRecord& record);

// Sets the fields of the record being inserted or edited; a NOMB that is no 32-bit integer throws.
void writeMessage(Dataset& table, const MessageRecord& record);

} // namespace tables
