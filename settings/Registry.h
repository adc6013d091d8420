#pragma once

#include <functional>
#include <string>
#include <string_view>

// The program's key in the hive, with "/" as the separator.
inline constexpr const char* kConfigKey = "SOFTWARE/Quillarc/Config/Backup";

// Longest value text a read returns (reads take 250 bytes including the terminator).
inline constexpr std::size_t kRegValueMaxChars = 249;

// Shows a message to the user ("RegCreateKey Error"); the GUI turns it into a message box.
using RegErrorReporter = std::function<void(const std::string& message)>;

// A file-backed registry hive: a key is a folder, a key's default value is the file "@" in it,
// holding the text followed by one zero byte. Values are replaced atomically.
// The text of a value file's bytes: up to the first zero byte (all of them when there is none);
// empty when that is longer than kRegValueMaxChars.
std::string RegValueText(std::string_view bytes);

class CRegistryHive {
public:
    explicit CRegistryHive(std::string rootFolder, RegErrorReporter reporter = {});

    // $XDG_CONFIG_HOME/Quillarc/registry, or ~/.config/Quillarc/registry.
    static std::string DefaultRoot();

    const std::string& Root() const { return m_root; }

    // Stores `value` as the default value of subkey `name` of `key`, creating missing keys.
    // Reports "RegCreateKey Error" through the reporter when it fails. True on success.
    // A value a read could not return whole (over 249 characters, or holding a zero byte) is refused
    // the same way and the old value stays. "/" and "\" both separate key levels; "." and ".." are
    // refused, so no key leads out of the hive.
    bool WriteRegString(const std::string& key, const std::string& name, const std::string& value) const;

    // The default value of subkey `name` of `key` (at most 249 characters), or the empty text.
    // Creates `key` when it is absent, as the platform's open-or-create does. A value file without
    // its zero byte is taken whole; one holding more than 249 characters reads as empty.
    std::string ReadRegString(const std::string& key, const std::string& name) const;

private:
    std::string m_root;
    RegErrorReporter m_reporter;
};
