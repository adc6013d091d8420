/*
 * Path order is case-folded UTF-8 order, the same in every locale.
 */
#include <string_view>

#include "engine/scanner/FileRecord.h"
#include "platform/CaseFold.h"

int ComparePathsNoCase(std::string_view a, std::string_view b) {
    return CompareFoldedUtf8(a, b);
}
