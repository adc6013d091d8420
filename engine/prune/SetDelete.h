#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/catalogue/Catalogue.h"

// Deleting one backup set whole: its catalogue rows, its manifest, its copies and its folder. A
// kill at any moment leaves at most a set noted in the catalogue as being deleted, which the next
// run or prune finishes; the order keeps every row's copy until the row is gone:
//   1. the note (TableRuns, "deleting"): from here on the set is on its way out;
//   2. the manifest, so no recovery or rebuild can bring rows back from it;
//   3. the rows, in one statement by stamp;
//   4. the copies and the type folders, walked from the set folder down without following a link
//      (a link is removed as a name, never followed; another file system mounted inside is left);
//   5. the set folder, and then the set's notes, the "deleting" note last.
// The caller holds the lock file that keeps runs, rebuilds and other prunes out.

struct CSetDeleteResult {
    bool deleted = false;       // nothing of the set is left (folder, rows, notes)
    std::string problem;        // why not, in plain words; empty when deleted
    std::uint64_t removed = 0;  // names removed from the disk (copies, links, folders, the manifest)
};

// Where tests stop a delete: called before each step with its name ("note", "manifest", "rows",
// "entry", "folder", "forget"); "entry" comes before each name removed inside the set folder.
using SetDeleteStep = std::function<void(const char* step)>;

// Deletes the set `stamp` of `backupFolder` (ending in "/"). A set folder that is a link or no
// folder, that belongs to another user, or whose manifest a live run holds is left as it is, with
// the reason. A set without a folder has its rows deleted.
CSetDeleteResult DeleteBackupSet(CCatalogue& catalogue, const std::string& backupFolder,
                                 const std::string& stamp, const SetDeleteStep& step = {});

// Finishes every delete the catalogue notes as begun. `log` gets a line per set finished or left.
// Returns the number finished.
std::size_t FinishNotedDeletes(CCatalogue& catalogue, const std::string& backupFolder,
                               const std::function<void(const std::string&)>& log);

// Why the set folder `stamp` cannot be deleted as it stands (a link, another user's, a live run's),
// empty when it can; `exists` says whether there is a folder at all.
std::string WhyNotDeletable(const std::string& backupFolder, const std::string& stamp, bool& exists);
