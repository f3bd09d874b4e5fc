#pragma once

#include "rules/StringCatalogue.h"
#include "tables/TableError.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"

#include <exception>
#include <utility>

class QWidget;

namespace ui {

// Runs an event handler; an error it did not expect ends the handler and is shown in an
// error box: a table failure the catalogue has a text for in the interface's language, any
// other error with its own text. The program goes on.
template <typename Handler>
void guarded(Dialogs& dialogs, QWidget* parent, const StringCatalogue* catalogue, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const tables::TableError& e) {
        const std::string& pattern = catalogue && !e.textKey().empty() ? catalogue->text(e.textKey()) : std::string();
        dialogs.error(parent, pattern.empty() ? errorText(e.what()) : toQString(e.textIn(pattern)));
    } catch (const std::exception& e) {
        dialogs.error(parent, errorText(e.what()));
    } catch (...) {
        dialogs.error(parent, catalogue ? toQString(catalogue->text("UnknownError")) : QStringLiteral("Unknown error"));
    }
}

} // namespace ui
