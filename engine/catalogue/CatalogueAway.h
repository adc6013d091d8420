#pragma once

#include <memory>
#include <string>
#include <vector>

class CCatalogue;

// What this machine keeps in its working directory for the times its catalogue server does not
// answer: a copy of its source folders, so a run can still copy them, and the stamps of the runs
// started meanwhile, so the next run can note them as its own and record their copies from their
// manifests. A catalogue in a file keeps none of this.

// How every call of a catalogue whose server is gone begins its LastError().
inline constexpr const char* kServerUnreachable = "Catalogue server unreachable: ";

// The local copy of the source folders of the server catalogue at `location`, and the note of the
// stamps started while it was away; empty for a file catalogue or a location without a working
// directory.
std::string LocalSourceFoldersPath(const std::string& location);
std::string AwayRunsPath(const std::string& location);

// Replaces the local copy with `folders` (atomically); false when it could not be written.
bool WriteLocalSourceFolders(const std::string& location, const std::vector<std::string>& folders);
// The local copy into `folders`; false when there is none.
bool ReadLocalSourceFolders(const std::string& location, std::vector<std::string>& folders);

// Whether a catalogue at `location` that would not open is a server that does not answer at all
// (no server, no network), not one that answers and refuses.
bool ServerUnreachable(const std::string& location);

// Opens the catalogue at `location`; a server that does not answer gives CCatalogue::Unreachable,
// whose LastError() is "Catalogue server unreachable: <why>". nullptr when it cannot be opened
// otherwise, with the reason in *error when given.
std::unique_ptr<CCatalogue> OpenOrUnreachable(const std::string& location, std::string* error = nullptr);

// Adds `stamp` to the note of runs started while the server was away; false when it could not.
bool NoteRunWhileAway(const std::string& location, const std::string& stamp);
// Notes each stamp of that note as a run of `catalogue`, then drops the note; false when a stamp
// could not be noted (the note stays for the next run).
bool NoteAwayRuns(const std::string& location, CCatalogue& catalogue);

// Reads the source folders from the catalogue at `location` into `folders`. A server that does not
// answer gives the local copy, with true in *fromLocalCopy; the reason of a failure in *reason.
bool ReadSourceFoldersOrLocalCopy(const std::string& location, std::vector<std::string>& folders,
                                  std::string* reason = nullptr, bool* fromLocalCopy = nullptr);
