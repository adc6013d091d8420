#include "engine/manifest/Recovery.h"

#include <unordered_set>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/RowsFromManifest.h"
#include "engine/manifest/SetListing.h"
#include "platform/StagedCopy.h"

CRecoveryReport ReconcileManifests(CCatalogue& catalogue, const std::string& backupFolder,
                                   const CRecoveryLog& log) {
    CRecoveryReport report;
    std::vector<std::string> stamps;
    report.folderRead = ListBackupSets(backupFolder, stamps);
    if (stamps.empty()) return report;
    // Only sets that this catalogue's own runs started: anyone who can write to the backup disk can
    // leave a set there that looks cut off, and what it names would be restored.
    // And of those, only sets whose runs did not record every copy they named.
    std::unordered_set<std::string> own;
    std::unordered_set<std::string> recorded;
    if (!catalogue.ReadRunStamps(ERunOrigin::Run, [&](const std::string& stamp) { own.insert(stamp); }) ||
        !catalogue.ReadRunStamps(ERunOrigin::Recorded,
                                 [&](const std::string& stamp) { recorded.insert(stamp); })) {
        if (log) log("Unable to read the catalogue's runs: " + catalogue.LastError());
        ++report.insertsFailed;
        return report;
    }
    for (const std::string& stamp : stamps) {
        if (own.count(stamp) == 0 || recorded.count(stamp) != 0) continue;
        const std::string setFolder = backupFolder + stamp + "/";
        if (IsManifestClosed(setFolder)) continue;
        CRowSink sink(catalogue, report, log, true);
        CManifestReadResult read;
        bool complete = RecoverFromManifest(catalogue, setFolder, stamp, report, log, sink, read);
        complete = sink.Flush() && complete;
        // A run is writing the set now: its rows are its own to record.
        if (read.live) continue;
        ++report.sets;
        // A manifest without our header is left as it is found: an end line would make it no more
        // ours, only look so.
        if (!complete || !read.known) continue;
        // Every copy of the set has its row now: the set need not be read again. A run that has
        // started writing it since keeps it.
        CManifestWriter writer;
        if (writer.Open(CTargetFolder(backupFolder).Subfolder(stamp, false), false) == 0) writer.AppendEnd();
    }
    return report;
}
