#pragma once

#include <string>
#include <vector>

#include "companion/CompanionRun.h"

// The settings the window sets, set from the command line on a machine without a display, through
// the same functions the window calls. Each returns the exit status (ExitStatus.h): 0 on success, 1
// when the setting could not be made, 2 for an argument not of the form the switch takes (a line on
// standard error says why). Results go to standard output.
// The catalogue is the one in the working folder, as for the window and the service.

// -list-sources: the source folders, one a line.
int ListSourceFolders(const CCompanionContext& context);
// -add-source FOLDER: an absolute path to an existing folder.
int AddSourceFolderSwitch(const CCompanionContext& context, const std::string& folder);
// -remove-source FOLDER: as -list-sources shows it.
int RemoveSourceFolderSwitch(const CCompanionContext& context, const std::string& folder);
// -set-backup-folder FOLDER: an absolute path to an existing folder.
int SetBackupFolder(const CCompanionContext& context, const std::string& folder);
// -list-types: the type entries of Support.ini, "[x] " before the ticked ones, "[ ] " before the rest.
int ListTypes(const CCompanionContext& context);
// -set-types [PATTERN...]: ticks exactly the entries with these patterns (such as *.doc).
int SetTypes(const CCompanionContext& context, const std::vector<std::string>& patterns);
// -schedule none | hourly DATE TIME | daily DATE TIME | weekly WEEKDAY TIME (DATE as 2026-12-24,
// TIME as 08:30:00, WEEKDAY as Monday).
int SetSchedule(const CCompanionContext& context, const std::vector<std::string>& args);
// -link-unchanged on | off: whether runs hard-link files unchanged since an earlier set (LinkUnchanged
// in Support.ini) or copy every file again.
int SetLinkUnchanged(const CCompanionContext& context, const std::string& onOrOff);
// -status: the next slot, the last scheduled run's result, whether unchanged files are linked, the
// catalogue in use and whether it answers, and who holds the lock file.
int ShowStatus(const CCompanionContext& context);
// -set-catalogue VALUE: stores Catalogue (empty for db.sqlite in the working folder, or
// postgresql:<connection string>); a value holding a password is refused.
int SetCatalogue(const CCompanionContext& context, const std::string& value);
// "Catalogue: <where>, answers" or ", does not answer: <why>".
std::string CatalogueStatusLine(const std::string& location);
