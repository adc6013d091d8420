#pragma once

#include <string>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/RecoveryReport.h"

// After a crash: for every set of `backupFolder` that one of this catalogue's runs started and whose
// manifest does not end in an end line (its run was cut off), inserts the rows that the manifest
// holds and the catalogue lacks, for copies that are there, and then closes the manifest so the set
// is not read again (rows the user deletes later stay deleted). Sets that no run of ours started,
// and sets a live run is writing, are left unread; a manifest without our header is not closed.
// Sets whose manifests are closed cost one small read each.
CRecoveryReport ReconcileManifests(CCatalogue& catalogue, const std::string& backupFolder,
                                   const CRecoveryLog& log);
