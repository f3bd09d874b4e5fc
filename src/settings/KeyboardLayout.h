#pragma once

#include <string>
#include <string_view>

namespace settings {

// The keyboard layout of the program's window, named by the eight-hex-digit layout
// identifiers the settings store ("00000419" for Russian).
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // Empty when the active layout has no known identifier.
    virtual std::string activeLayoutId() const = 0;
    // Loads and activates a layout; false when that cannot be done. Callers ignore failures.
    virtual bool activate(std::string_view id) = 0;
};

// On Linux the layout is the desktop's business: the identifier is derived from the input
// locale (LC_ALL, LC_CTYPE, LANG), and activation is not offered.
class LocaleKeyboardLayout : public KeyboardLayout {
public:
    std::string activeLayoutId() const override;
    bool activate(std::string_view id) override;
};

// The layout identifier of a locale name such as "ru_RU.UTF-8"; empty for one not in the table.
std::string layoutIdForLocale(std::string_view locale);

} // namespace settings
