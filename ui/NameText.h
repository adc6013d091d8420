#pragma once

#include <QString>
#include <string>
#include <string_view>

// File names are bytes; the widgets show text. The pair below converts without loss: valid UTF-8
// becomes its characters, every other byte 0x80..0xFF becomes the lone surrogate U+DC80..U+DCFF,
// and the way back turns those surrogates into the same bytes again.

QString TextOfName(std::string_view bytes);
std::string NameOfText(const QString& text);
