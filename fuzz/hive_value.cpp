// The hive's value reader over any bytes of a value file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = RegValueText(bytes);
    if (text.size() > kRegValueMaxChars || text.find('\0') != std::string::npos) std::abort();
    if (bytes.substr(0, text.size()) != text && !text.empty()) std::abort();
    return 0;
}
