#pragma once

#include <atomic>
#include <string>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/RecoveryReport.h"

// Makes the rows of every set of `backupFolder` from its manifest, into `catalogue` (fresh or not:
// a copy whose row is there already gets no second one). Copies that no manifest line names (sets
// without a manifest, empty or cut-off manifests) are read from their folders as far as names tell
// (type, name, stamp, the copy's date; no source path) and reported. No link below the backup
// folder is followed, hidden temporaries are no copies, and a set that a live run is writing is
// left to it. The sets read are noted as read by a rebuild. Inserts go in groups, so a million
// rows take seconds. Stops before the next set once `abortFlag` is set (the rows of the sets done
// stay), and says so in the report.
CRecoveryReport RebuildCatalogue(const std::string& backupFolder, CCatalogue& catalogue,
                                 const CRecoveryLog& log, const CRecoveryProgress& progress,
                                 const std::atomic<int>* abortFlag = nullptr);
