#pragma once

#include <QObject>
#include <stdexcept>
#include <string>

namespace testutil {

// A window's control found by its object name, as the language files and the other windows
// name it. A control that is missing or of another kind ends the test with its name.
template <typename T> T* control(const QObject* window, const char* name) {
    T* found = window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
    if (!found)
        throw std::logic_error(std::string("no control named ") + name + " of the expected kind");
    return found;
}

} // namespace testutil
