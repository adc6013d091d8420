#include "platform/CaseFold.h"

#include <array>
#include <cstdint>

#include "platform/Utf8.h"

namespace {

// How the upper-case letters of a range map to their lower-case forms.
enum class Shape : std::uint8_t {
    Shift,    // every code point of [first, last] is upper case; lower = upper + delta
    EvenOdd,  // pairs: even code point upper case, the next one its lower case
    OddEven,  // pairs: odd code point upper case, the next one its lower case
};

struct Rule {
    char32_t first;
    char32_t last;
    Shape shape;
    std::int32_t delta;   // Shift only
    bool inverse = true;  // false: the lower case's own upper case is another letter
};

// Upper-case ranges, by the first code point. Unicode's simple case mappings for the scripts names
// are mostly written in: Latin (ASCII, Latin-1, Extended-A, the regular part of Extended-B,
// Extended Additional), Greek, Cyrillic and Armenian. The table is our own, so the result never
// depends on the process locale (a Turkish locale upper-cases "i" to a dotted capital I) nor on
// the C library's Unicode version.
constexpr Rule kRules[] = {
    {0x0041, 0x005A, Shape::Shift, 32},          {0x00C0, 0x00D6, Shape::Shift, 32},
    {0x00D8, 0x00DE, Shape::Shift, 32},          {0x0100, 0x012F, Shape::EvenOdd, 0},
    {0x0130, 0x0130, Shape::Shift, -199, false}, {0x0132, 0x0137, Shape::EvenOdd, 0},
    {0x0139, 0x0148, Shape::OddEven, 0},         {0x014A, 0x0177, Shape::EvenOdd, 0},
    {0x0178, 0x0178, Shape::Shift, -121},        {0x0179, 0x017E, Shape::OddEven, 0},
    {0x01CD, 0x01DC, Shape::OddEven, 0},         {0x01DE, 0x01EF, Shape::EvenOdd, 0},
    {0x01F4, 0x01F5, Shape::EvenOdd, 0},         {0x01F8, 0x021F, Shape::EvenOdd, 0},
    {0x0222, 0x0233, Shape::EvenOdd, 0},         {0x0246, 0x024F, Shape::EvenOdd, 0},
    {0x0370, 0x0373, Shape::EvenOdd, 0},         {0x0376, 0x0377, Shape::EvenOdd, 0},
    {0x037F, 0x037F, Shape::Shift, 116},         {0x0386, 0x0386, Shape::Shift, 38},
    {0x0388, 0x038A, Shape::Shift, 37},          {0x038C, 0x038C, Shape::Shift, 64},
    {0x038E, 0x038F, Shape::Shift, 63},          {0x0391, 0x03A1, Shape::Shift, 32},
    {0x03A3, 0x03AB, Shape::Shift, 32},          {0x03CF, 0x03CF, Shape::Shift, 8},
    {0x03D8, 0x03EF, Shape::EvenOdd, 0},         {0x03F4, 0x03F4, Shape::Shift, -60},
    {0x03F7, 0x03F7, Shape::Shift, 1},           {0x03F9, 0x03F9, Shape::Shift, -7},
    {0x03FA, 0x03FA, Shape::Shift, 1},           {0x03FD, 0x03FF, Shape::Shift, -130},
    {0x0400, 0x040F, Shape::Shift, 80},          {0x0410, 0x042F, Shape::Shift, 32},
    {0x0460, 0x0481, Shape::EvenOdd, 0},         {0x048A, 0x04BF, Shape::EvenOdd, 0},
    {0x04C0, 0x04C0, Shape::Shift, 15},          {0x04C1, 0x04CE, Shape::OddEven, 0},
    {0x04D0, 0x052F, Shape::EvenOdd, 0},         {0x0531, 0x0556, Shape::Shift, 48},
    {0x1E00, 0x1E95, Shape::EvenOdd, 0},         {0x1E9E, 0x1E9E, Shape::Shift, -7615, false},
    {0x1EA0, 0x1EFF, Shape::EvenOdd, 0},
};

// Lower-case letters whose upper case is not the inverse of a rule above.
struct Pair {
    char32_t lower;
    char32_t upper;
};
constexpr Pair kExtraUpper[] = {
    {0x00B5, 0x039C}, {0x00FF, 0x0178}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x0345, 0x0399},
    {0x03C2, 0x03A3}, {0x03D0, 0x0392}, {0x03D1, 0x0398}, {0x03D5, 0x03A6}, {0x03D6, 0x03A0},
    {0x03F0, 0x039A}, {0x03F1, 0x03A1}, {0x03F5, 0x0395}, {0x1E9B, 0x1E60},
};

// The digraph letters (DŽ, LJ, NJ, DZ) have an upper, a title and a lower form each.
struct Digraph {
    char32_t upper;
    char32_t title;
    char32_t lower;
};
constexpr Digraph kDigraphs[] = {
    {0x01C4, 0x01C5, 0x01C6}, {0x01C7, 0x01C8, 0x01C9}, {0x01CA, 0x01CB, 0x01CC}, {0x01F1, 0x01F2, 0x01F3}};

// Every letter of the tables lies below this code point; all above map to themselves.
constexpr char32_t kTableEnd = 0x2000;

constexpr bool TablesEndBelow(char32_t end) {
    for (const Rule& rule : kRules) {
        if (rule.last >= end) return false;
    }
    for (const Pair& pair : kExtraUpper) {
        if (pair.lower >= end || pair.upper >= end) return false;
    }
    return true;
}
static_assert(TablesEndBelow(kTableEnd), "the fold table must cover every letter of the rules");

// The lower case of `cp` when a rule makes it an upper-case letter.
bool LowerByRule(char32_t cp, char32_t& lower) {
    for (const Rule& rule : kRules) {
        if (cp < rule.first || cp > rule.last) continue;
        switch (rule.shape) {
            case Shape::Shift:
                lower = static_cast<char32_t>(static_cast<std::int32_t>(cp) + rule.delta);
                return true;
            case Shape::EvenOdd:
                if (cp % 2 != 0) return false;
                lower = cp + 1;
                return true;
            case Shape::OddEven:
                if (cp % 2 == 0) return false;
                lower = cp + 1;
                return true;
        }
    }
    return false;
}

}  // namespace

char32_t LowerCaseOf(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    for (const Digraph& d : kDigraphs) {
        if (cp == d.upper || cp == d.title) return d.lower;
    }
    char32_t lower = cp;
    return LowerByRule(cp, lower) ? lower : cp;
}

char32_t UpperCaseOf(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    for (const Pair& pair : kExtraUpper) {
        if (pair.lower == cp) return pair.upper;
    }
    for (const Digraph& d : kDigraphs) {
        if (cp == d.title || cp == d.lower) return d.upper;
    }
    // The upper case is the letter whose rule gives `cp` as its lower case: cp - delta for a shifted
    // range, cp - 1 for a pair. A lower case that several upper cases give (İ and I both give i) is
    // answered by ASCII above, so the first match is the one.
    for (const Rule& rule : kRules) {
        const char32_t candidate = rule.shape == Shape::Shift
                                       ? static_cast<char32_t>(static_cast<std::int32_t>(cp) - rule.delta)
                                       : cp - 1;
        char32_t lower = 0;
        if (rule.inverse && candidate >= rule.first && candidate <= rule.last &&
            LowerByRule(candidate, lower) && lower == cp)
            return candidate;
    }
    return cp;
}

char32_t FoldCaseOf(char32_t cp) {
    // Paths are compared by their folds while the scan sorts, so the folds are looked up in a
    // table made once from the rules.
    static const std::array<char32_t, kTableEnd> table = [] {
        std::array<char32_t, kTableEnd> folds{};
        for (char32_t c = 0; c < kTableEnd; ++c) folds[c] = LowerCaseOf(UpperCaseOf(c));
        return folds;
    }();
    return cp < kTableEnd ? table[cp] : cp;
}

std::string UpperCaseUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, pos, cp);
        if (length == 0) {
            out.push_back(text[pos++]);
            continue;
        }
        AppendUtf8(UpperCaseOf(FoldCaseOf(cp)), out);
        pos += length;
    }
    return out;
}

int CompareFoldedUtf8(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = FoldCaseOf(NextUtf8Unit(a, i));
        const char32_t cb = FoldCaseOf(NextUtf8Unit(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
