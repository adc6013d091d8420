#pragma once

#include <string>

// The prefix of a Catalogue setting that names a PostgreSQL server: the rest is a libpq
// connection string ("service=quillarc", "host=nas.example dbname=quillarc").
inline constexpr const char* kPostgresPrefix = "postgresql:";

// Where the catalogue is, as CCatalogue::Open takes it: the Catalogue setting of Support.ini in
// `appFolder` when one is set, with this machine's HostName, else db.sqlite in `workDir`.
std::string CatalogueLocation(const std::string& appFolder, const std::string& workDir);

// The same from the values themselves: an empty `setting` gives db.sqlite in `workDir`.
std::string MakeCatalogueLocation(const std::string& setting, const std::string& hostName,
                                  const std::string& workDir);

// A server's location taken apart. False for a location that is a file's path.
struct CServerLocation {
    std::string connInfo;
    std::string hostName;
    std::string workDir;  // this machine's working directory; empty when not given
};
bool ParseServerLocation(const std::string& location, CServerLocation& server);

// Why a Catalogue setting cannot be used (empty when it can): not of a known form, or a connection
// string that holds a password.
std::string CatalogueSettingProblem(const std::string& setting);

// How -status and the log name the catalogue: the file's path, or the server's connection string.
std::string DescribeCatalogue(const std::string& location);

// Whether there is a catalogue to open without making one: the file exists, or a server is named
// (which the open itself then reaches or not).
bool CatalogueExists(const std::string& location);
