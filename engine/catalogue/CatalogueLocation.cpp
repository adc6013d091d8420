/*
 * Turns the Catalogue setting, the host name and the working directory into one location string,
 * and takes such a string apart again. A location with a line break names a server; one without is
 * a file's path. Building, parsing, describing and the existence test all rest on that one
 * distinction. Checking a setting is a separate step: building a location does not run it.
 */
#include "engine/catalogue/CatalogueLocation.h"

#include <cctype>

#include "engine/catalogue/Catalogue.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "settings/SupportSettings.h"

namespace {

// Settings are single lines, so a line break cannot stand in one: it parts the connection string,
// the host name and the working directory inside a location.
constexpr char kHostSeparator = '\n';

// Searching backwards from position 0 can match only at the start, so the rest of the text is
// never scanned.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Whether the connection string sets a password (key "password", any case, before "="; or a URI's
// "user:secret@" part).
bool HoldsPassword(const std::string& connInfo) {
    std::string lower;
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 can be.
    for (char c : connInfo) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = lower.find("password"); at != std::string::npos;
         at = lower.find("password", at + 1)) {
        // The key must begin a word or a URI parameter, so "sslpassword=x" is passed over here.
        const bool startsWord = at == 0 || std::isspace(static_cast<unsigned char>(lower[at - 1])) ||
                                lower[at - 1] == '?' || lower[at - 1] == '&';
        // 8 is the length of "password"; spaces may follow before the "=", as in "password = x".
        std::size_t after = at + 8;
        while (after < lower.size() && std::isspace(static_cast<unsigned char>(lower[after]))) ++after;
        if (startsWord && after < lower.size() && lower[after] == '=') return true;
    }
    if (StartsWith(lower, "postgresql://") || StartsWith(lower, "postgres://")) {
        const std::size_t start = lower.find("://") + 3;
        const std::size_t end = lower.find_first_of("/?", start);
        const std::string authority = lower.substr(start, end == std::string::npos ? end : end - start);
        // A colon counts only before the last "@": "ann:x@nas" holds a password, while in
        // "nas:5432" it just parts off the port.
        const std::size_t at = authority.rfind('@');
        if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string MakeCatalogueLocation(const std::string& setting, const std::string& hostName,
                                  const std::string& workDir) {
    if (setting.empty()) return JoinPath(workDir, kCatalogueFileName);
    // The separator is added even when the host name is empty, so the result still parses as a
    // server.
    std::string location = setting + kHostSeparator + hostName;
    if (!workDir.empty()) location += kHostSeparator + workDir;
    return location;
}

std::string CatalogueLocation(const std::string& appFolder, const std::string& workDir) {
    return MakeCatalogueLocation(ReadCatalogueSetting(appFolder), ReadHostName(appFolder), workDir);
}

// On false `server` is left untouched.
bool ParseServerLocation(const std::string& location, CServerLocation& server) {
    const std::size_t separator = location.find(kHostSeparator);
    if (separator == std::string::npos) return false;
    std::string setting = location.substr(0, separator);
    const std::size_t second = location.find(kHostSeparator, separator + 1);
    // With "postgresql:service=quillarc\nnas1\n/srv/w" the breaks are at 27 and 32, so the host
    // name is the 32 - 27 - 1 = 4 characters "nas1".
    server.hostName =
        location.substr(separator + 1, second == std::string::npos ? second : second - separator - 1);
    server.workDir = second == std::string::npos ? std::string() : location.substr(second + 1);
    server.connInfo =
        StartsWith(setting, kPostgresPrefix) ? setting.substr(std::string(kPostgresPrefix).size()) : setting;
    return true;
}

std::string CatalogueSettingProblem(const std::string& setting) {
    if (setting.empty()) return {};
    if (!StartsWith(setting, kPostgresPrefix))
        return "Catalogue must be empty (db.sqlite in the working folder) or postgresql:<connection string>";
    // The prefix test above must come first: substr throws when the text is shorter than the
    // prefix.
    if (HoldsPassword(setting.substr(std::string(kPostgresPrefix).size())))
        return "Catalogue holds a password; put it in ~/.pgpass or the service file (pg_service.conf) "
               "instead, never in Support.ini";
    return {};
}

std::string DescribeCatalogue(const std::string& location) {
    CServerLocation server;
    if (!ParseServerLocation(location, server)) return location;
    // Parsing took the prefix off, so it is put back; the working directory is left out.
    return std::string(kPostgresPrefix) + server.connInfo + " (host " + server.hostName + ")";
}

bool CatalogueExists(const std::string& location) {
    CServerLocation server;
    return ParseServerLocation(location, server) || PathExists(location);
}
