/*
 * Converts text between QString and windows-1251 one character at a time, and decodes error texts
 * of either encoding.
 */
#include "ui/Text.h"

#include "text/Codepage.h"

#include <QStringDecoder>

namespace ui {

QString toQString(std::string_view cp1251) {
    QString out;
    out.reserve(static_cast<qsizetype>(cp1251.size()));
    for (unsigned char c : cp1251)
        out.append(QChar(static_cast<char16_t>(codepage::cp1251ToUnicode(c))));
    return out;
}

std::string toCp1251(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character, so it gives one "?" rather than two.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += '?';
            ++i;
            continue;
        }
        out += codepage::unicodeToCp1251(c.unicode());
    }
    return out;
}

QString errorText(std::string_view what) {
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so hasError() must be asked afterwards.
    QString decoded = utf8.decode(QByteArrayView(what.data(), static_cast<qsizetype>(what.size())));
    if (!utf8.hasError())
        return decoded;
    return toQString(what);
}

} // namespace ui
