/*
 * Carries a message between a dataset's current record and a plain struct, and turns the struct
 * into a row of texts. Reading and writing address fields by the same position constants, while
 * the row depends on listing its texts in table order.
 */
#include "tables/MessageRecord.h"

#include "tables/Schemas.h"

namespace tables {

MessageRecord readMessage(const Dataset& table) {
    using namespace messagefield;
    MessageRecord r;
    r.date = table.fieldDate(table.fieldName(DATE));
    r.time = table.fieldText(TIME);
    r.name = table.fieldText(NAME);
    r.nomb = table.fieldText(NOMB);
    r.oper = table.fieldText(OPER);
    r.message = table.fieldText(MESSAGE);
    r.from = table.fieldText(FROM);
    return r;
}

std::vector<std::string> messageRow(const MessageRecord& r) {
    return {
        r.date ? fieldcodec::formatDate(*r.date) : std::string(), r.time, r.name, r.nomb, r.oper, r.message, r.from};
}

void writeMessage(Dataset& table, const MessageRecord& r) {
    using namespace messagefield;
    // Without the empty text, a record being edited would keep its former date.
    if (r.date)
        table.setFieldDate(table.fieldName(DATE), *r.date);
    else
        table.setFieldText(DATE, "");
    table.setFieldText(TIME, r.time);
    table.setFieldText(NAME, r.name);
    table.setFieldText(NOMB, r.nomb);
    table.setFieldText(OPER, r.oper);
    table.setFieldText(MESSAGE, r.message);
    table.setFieldText(FROM, r.from);
}

} // namespace tables
