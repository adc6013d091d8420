// The INI reader over any bytes, and the writer's promise that what it accepts reads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

namespace {

// Splits off the text up to the next `separator` (all of it when there is none).
std::string_view Take(std::string_view& input, char separator) {
    const std::size_t end = input.find(separator);
    const std::string_view part = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is "section|key|buffer|value to write"; the rest is the file.
    std::string_view query = Take(input, '\n');
    const std::string_view file = input;
    const std::string_view section = Take(query, '|');
    const std::string_view key = Take(query, '|');
    const std::size_t buffer = std::strtoul(std::string(Take(query, '|')).c_str(), nullptr, 10) % 2000;
    const std::string_view value = query;

    const std::string read = ReadIniText(file, section, key, "default  ", buffer);
    if (buffer != 0 && read.size() >= buffer) std::abort();  // a read never fills the whole buffer

    static const std::string path = "/dev/shm/quillarc-fuzz-" + std::to_string(getpid()) + ".ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), file.size());
    if (WriteIniString(path, section, key, value)) {
        const std::string back = ReadIniString(path, section, key, "\x01 absent", value.size() + 2);
        if (back != value) std::abort();
    }
    return 0;
}
