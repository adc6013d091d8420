#include "platform/Wildcard.h"

#include <cstddef>

#include "platform/CaseFold.h"
#include "platform/Utf8.h"

namespace {

// Letters compare by the program's one case fold, so a pattern matches the names whose paths the
// scan orders together, whatever the locale.
bool SameCharacter(char32_t a, char32_t b) {
    return a == b || FoldCaseOf(a) == FoldCaseOf(b);
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    // "*.*" is the habitual "every file" pattern and must also take names without a dot.
    if (pattern == "*.*") pattern = "*";

    // Iterative match that, on a mismatch, lets only the most recent "*" take one more character.
    // Earlier stars never need to be revisited, so the work stays at pattern x name.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            const auto nb = static_cast<unsigned char>(name[n]);
            const auto pb = static_cast<unsigned char>(pc);
            if (nb < 0x80 && pb < 0x80) {
                // ASCII fast path.
                if (pc == '?' || pb == nb ||
                    ((pb | 0x20u) == (nb | 0x20u) && (nb | 0x20u) >= 'a' && (nb | 0x20u) <= 'z')) {
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                std::size_t nextN = n;
                const char32_t nu = NextUtf8Unit(name, nextN);
                if (pc == '?') {
                    ++p;
                    n = nextN;
                    continue;
                }
                std::size_t nextP = p;
                const char32_t pu = NextUtf8Unit(pattern, nextP);
                if (SameCharacter(pu, nu)) {
                    p = nextP;
                    n = nextN;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos) return false;
        NextUtf8Unit(name, starN);
        n = starN;
        p = starP;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
