/*
 * Checks the conversion from dialog units to pixels at three levels: the rounding division, whole
 * rectangles, and the base units measured from a font. The first two use fixed numbers; the last
 * compares two sizes of one font.
 */
#include <gtest/gtest.h>

#include "tests/ui/OffscreenApp.h"
#include "ui/DialogUnits.h"

namespace {

struct MulDivCase {
    int n, numerator, denominator, expected;
};

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
    // 15 * 6 / 4 is 22.5 and gives 23, its negative gives -23, and 3 * 7 / -4 is -5.25 and gives
    // -5.
    const MulDivCase cases[] = {{15, 6, 4, 23}, {14, 6, 4, 21}, {22, 13, 8, 36},  {8, 13, 8, 13},
                                {1, 1, 2, 1},   {-1, 1, 2, -1}, {-15, 6, 4, -23}, {0, 7, 4, 0},
                                {3, 7, -4, -5}, {1, 1, 3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MulDivRounded(c.n, c.numerator, c.denominator), c.expected)
            << c.n << "*" << c.numerator << "/" << c.denominator;
    }
}

struct RectCase {
    QRect units;
    DialogBaseUnits base;
    QRect pixels;
};

TEST(DialogUnits, RectangleScalesByQuarterWidthAndEighthHeight) {
    // Position and size are scaled separately: width 37 * 6 / 4 = 55.5 becomes 56.
    const RectCase cases[] = {
        {QRect(15, 22, 37, 8), {6, 13}, QRect(23, 36, 56, 13)},
        {QRect(137, 20, 327, 124), {6, 13}, QRect(206, 33, 491, 202)},
        {QRect(414, 353, 50, 14), {7, 16}, QRect(725, 706, 88, 28)},
        {QRect(0, 0, 4, 8), {8, 17}, QRect(0, 0, 8, 17)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialogUnitsToPixels(c.units, c.base), c.pixels) << c.base.x << "x" << c.base.y;
    }
}

TEST(DialogUnits, BaseUnitsFollowTheFont) {
    // Qt needs an application object before fonts can be measured.
    OffscreenApp();
    QFont small = DialogFont();
    QFont large = small;
    large.setPointSize(small.pointSize() * 2);
    const DialogBaseUnits a = BaseUnitsOf(small);
    const DialogBaseUnits b = BaseUnitsOf(large);
    EXPECT_GT(a.x, 0);
    EXPECT_GT(a.y, a.x);
    EXPECT_GT(b.x, a.x);
    EXPECT_GT(b.y, a.y);
}

}  // namespace
