#include "engine/manifest/Recovery.h"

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
    for (const std::string& stamp : stamps) {
        const std::string setFolder = backupFolder + stamp + "/";
        if (IsManifestClosed(setFolder)) continue;
        ++report.sets;
        CRowSink sink(catalogue, report, log, true);
        CManifestReadResult read;
        bool complete = RecoverFromManifest(catalogue, setFolder, stamp, report, log, sink, read);
        complete = sink.Flush() && complete;
        if (!complete) continue;
        // Every copy of the set has its row now: the set need not be read again.
        CManifestWriter writer;
        if (writer.Open(CTargetFolder(setFolder)) == 0) writer.AppendEnd();
    }
    return report;
}
