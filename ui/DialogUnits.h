#pragma once

#include <QFont>
#include <QRect>

// Window layouts are written in dialog units, which scale with the dialog's font: a horizontal unit
// is a quarter of the font's average character width, a vertical unit an eighth of its height.
struct DialogBaseUnits {
    int x = 0;  // average character width in pixels
    int y = 0;  // character height in pixels
};

// The base units of a font: the average width of the 52 Latin letters, rounded, and the line height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// n * numerator / denominator, rounded half away from zero (the usual dialog-unit rounding).
int MulDivRounded(int n, int numerator, int denominator);

// A rectangle in dialog units (x, y, width, height) converted to pixels.
QRect DialogUnitsToPixels(const QRect& units, const DialogBaseUnits& base);

// The font every dialog of the program is laid out with: the desktop's family at 8 points.
QFont DialogFont();
