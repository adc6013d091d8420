/*
 * Finds the user's systemd unit folder and builds the text of the unit, touching no file itself.
 * BuildUnitFileText checks both paths before it puts any text together, so a caller gets a whole
 * unit or none. The executable goes through QuoteExecPath, while the working folder only has its
 * percent signs doubled, because the two settings are parsed differently.
 */
#include "companion/UnitFile.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Path.h"

namespace {

bool HasControlCharacter(const std::string& text) {
    // Unsigned, so that the bytes of UTF-8 letters count as 0x80 and up, not as negative values
    // below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// "/srv/50%" becomes "/srv/50%%", which the manager reads back as a single sign.
std::string DoublePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

std::string UserUnitFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative or empty value is passed over in favour of HOME.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = JoinPath(home, ".config");
    }
    return WithTrailingSlash(JoinPath(base, "systemd/user"));
}

std::string QuoteExecPath(const std::string& path) {
    // An empty path has to be written as "" or the word would vanish from the line.
    bool needsQuotes = path.empty();
    for (unsigned char c : path) {
        // The first test covers the blank and the control characters below it. A percent sign
        // needs no quotes, since doubling is enough.
        if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == ';') needsQuotes = true;
    }
    if (!needsQuotes) return DoublePercent(path);
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Room for four characters and the closing null: a tab becomes \x09.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> BuildUnitFileText(const std::string& executablePath,
                                             const std::string& workingDirectory, std::string* error) {
    auto fail = [error](const std::string& reason) -> std::optional<std::string> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (executablePath.empty() || executablePath[0] != '/')
        return fail("executable path is not absolute: " + executablePath);
    if (HasControlCharacter(executablePath))
        return fail("executable path holds a control character and cannot go into a unit file");
    // "/srv/data//" becomes "/srv/data", while "/" alone is kept as the root.
    std::string directory = workingDirectory;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (directory.empty() || directory[0] != '/')
        return fail("working folder is not absolute: " + workingDirectory);
    // WorkingDirectory= takes the rest of the line as it is: a line break would end it, and a final
    // backslash would join the next line to it, and a final blank would be trimmed away.
    if (HasControlCharacter(directory) || directory.back() == '\\' || directory.back() == ' ')
        return fail("working folder cannot be written into a unit file: " + workingDirectory);

    std::string text;
    text += "[Unit]\n";
    text += "Description=Quillarc Backup scheduled backups\n";
    text += "\n";
    text += "[Service]\n";
    // The manager counts the service as started only once the process reports that it is ready.
    text += "Type=notify\n";
    text += "ExecStart=" + QuoteExecPath(executablePath) + "\n";
    text += "WorkingDirectory=" + DoublePercent(directory) + "\n";
    // A clean exit is left alone; only a failure brings the service back.
    text += "Restart=on-failure\n";
    text += "\n";
    text += "[Install]\n";
    text += "WantedBy=default.target\n";
    return text;
}
