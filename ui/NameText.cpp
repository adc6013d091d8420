/*
 * Converts file names to widget text and back, one code unit at a time, so that a name shown in a
 * list can still be used to reach its file.
 */
#include "ui/NameText.h"

#include "platform/Utf8.h"

QString TextOfName(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const char32_t unit = NextUtf8Unit(bytes, pos);
        // A QChar holds 16 bits, so characters from U+10000 up take two.
        if (unit >= 0x10000) {
            text.append(QChar(QChar::highSurrogate(unit)));
            text.append(QChar(QChar::lowSurrogate(unit)));
        } else {
            text.append(QChar(static_cast<char16_t>(unit)));
        }
    }
    return text;
}

std::string NameOfText(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // The pair test must come before the raw byte test: U+1F480 is D83D DC80, and its second
        // half alone would be read as byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            AppendUtf8(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()), bytes);
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // Byte 0xE9 was shown as U+DCE9, and subtracting 0xDC00 gives 0xE9 back.
            bytes.push_back(static_cast<char>(unit - 0xDC00));
        } else if (QChar::isSurrogate(unit)) {
            // Any other lone surrogate has no bytes; it stands for the replacement character.
            AppendUtf8(0xFFFD, bytes);
        } else {
            AppendUtf8(unit, bytes);
        }
    }
    return bytes;
}
