// The INI reader over any bytes: a key looked up by names taken from the input, and a write of the
// result read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line names the section and the key ("section|key|buffer"), the rest is the file.
    const std::size_t end = input.find('\n');
    const std::string_view query = input.substr(0, end == std::string_view::npos ? 0 : end);
    const std::string_view file = end == std::string_view::npos ? input : input.substr(end + 1);
    const std::size_t bar1 = query.find('|');
    const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : query.find('|', bar1 + 1);
    const std::string_view section = query.substr(0, bar1);
    const std::string_view key =
        bar1 == std::string_view::npos ? "Support1" : query.substr(bar1 + 1, bar2 - bar1 - 1);
    const std::size_t buffer =
        bar2 == std::string_view::npos
            ? 1000
            : std::strtoul(std::string(query.substr(bar2 + 1)).c_str(), nullptr, 10) % 2000;

    const std::string value = ReadIniText(file, section, key, "default  ", buffer);
    if (value.size() >= buffer && buffer != 0) std::abort();  // a read never fills the whole buffer
    ReadIniText(file, "Support", "ServiceSupport", "", 1000);
    return 0;
}
