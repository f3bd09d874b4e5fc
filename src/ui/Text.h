#pragma once

#include <QString>
#include <string>
#include <string_view>

// The boundary between the toolkit's Unicode text and the program's windows-1251 bytes.
namespace ui {

QString toQString(std::string_view cp1251);

// A character that windows-1251 cannot hold becomes "?".
std::string toCp1251(const QString& text);

// An error's own text for a message box: UTF-8 when it is valid UTF-8, else windows-1251 bytes.
QString errorText(std::string_view what);

} // namespace ui
