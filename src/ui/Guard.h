#pragma once

#include "ui/Dialogs.h"
#include "ui/Text.h"

#include <exception>
#include <utility>

class QWidget;

namespace ui {

// Runs an event handler; an error it did not expect ends the handler and is shown in an
// error box with the error's own text. The program goes on.
template <typename Handler> void guarded(Dialogs& dialogs, QWidget* parent, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        dialogs.error(parent, errorText(e.what()));
    } catch (...) {
        dialogs.error(parent, QStringLiteral("Unknown error"));
    }
}

} // namespace ui
