#pragma once

#include "gui/AppContext.h"
#include "ui/Guard.h"

#include <utility>

class QWidget;

// A window's event handlers run through this: an error a handler did not expect ends it and is
// shown in an error box over the window (ui::guarded), in the words of the catalogue in use at
// that moment. A window holds one, declared after its context, and calls it as handle([this] { … }).
class WindowGuard {
public:
    WindowGuard(const AppContext& context, QWidget* window) : context_(context), window_(window) {}

    template <typename Handler> void operator()(Handler&& handler) const {
        ui::guarded(*context_.dialogs, window_, context_.catalogue(), std::forward<Handler>(handler));
    }

private:
    const AppContext& context_;
    QWidget* window_;
};
