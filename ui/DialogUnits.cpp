/*
 * Measures a font and scales layout rectangles by the result, so one layout fits whatever family
 * the desktop uses.
 */
#include "ui/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <cstdlib>

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 gives twice the average width, so adding 1 and halving rounds it: 338 pixels
    // give 13, then 7 for an average of 6.5.
    return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

int MulDivRounded(int n, int numerator, int denominator) {
    const long long product = static_cast<long long>(n) * numerator;
    const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    // Rounding works on magnitudes and the sign returns afterwards: 7 * 6 / 4 gives (42 + 2) / 4 =
    // 11, and -7 gives -11. The denominator must not be zero.
    const long long magnitude =
        (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QRect DialogUnitsToPixels(const QRect& units, const DialogBaseUnits& base) {
    return QRect(MulDivRounded(units.x(), base.x, 4), MulDivRounded(units.y(), base.y, 8),
                 MulDivRounded(units.width(), base.x, 4), MulDivRounded(units.height(), base.y, 8));
}

QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}
