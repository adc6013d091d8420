// The hive's value reader over any bytes of a value file, and the last result's reader over its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/BackupResult.h"
#include "settings/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = RegValueText(bytes);
    if (text.size() > kRegValueMaxChars || text.find('\0') != std::string::npos) std::abort();
    if (bytes.substr(0, text.size()) != text && !text.empty()) std::abort();
    // A result it reads is one it would write the same way.
    if (const auto result = ParseBackupResult(text)) {
        if (ParseBackupResult(FormatBackupResult(*result)) != result) std::abort();
    }
    return 0;
}
