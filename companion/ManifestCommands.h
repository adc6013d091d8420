#pragma once

#include <atomic>
#include <string>

#include "companion/CompanionRun.h"

// "-rebuild-catalogue FOLDER": adds the rows of every backup set in FOLDER, read from the sets'
// manifests, to the catalogue in the working folder (made when missing), never twice for one copy.
// Holds the service's lock file meanwhile, so no run records into the catalogue at the same time.
// Returns the exit status: 0 when the folder was read and every row could be written.
int RunRebuildCatalogue(const CCompanionContext& context, const std::string& folder);

// "-verify [STAMP]": reads every copy of the set STAMP (every set without one) of the stored backup
// folder and checks it against its manifest, with a progress line and one line per missing or
// damaged copy on standard error. Returns the exit status: 0 only when every copy is sound.
int RunVerify(const CCompanionContext& context, const std::string& stamp, const std::atomic<int>* abortFlag);
