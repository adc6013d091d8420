// Type-entry cutting and the ServiceSupport split over any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf8.h"
#include "settings/TypeEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string pattern = ExtractTypePattern(text);
    const std::string type = FileTypeOfPattern(pattern);
    // Valid UTF-8 stays valid through both cuts and the case mapping.
    if (IsValidUtf8(text) && (!IsValidUtf8(pattern) || !IsValidUtf8(type))) std::abort();
    // The type is a function of the folded pattern: upper-casing it again changes nothing.
    if (FileTypeOfPattern("*." + type) != type) std::abort();

    std::vector<CTypeEntry> entries = {{std::string(text), false}, {"Word (*.doc)", false}};
    for (const std::string& piece : SplitServiceSupport(text)) {
        if (piece.empty() || piece.find(';') != std::string::npos) std::abort();
    }
    ApplyServiceSupport(entries, text);
    entries[0].checked = true;
    const std::string stored = BuildServiceSupport(entries);
    (void)SplitServiceSupport(stored);
    return 0;
}
