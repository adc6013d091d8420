#include "engine/manifest/Rebuild.h"

#include <algorithm>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "engine/manifest/RowsFromManifest.h"
#include "engine/manifest/SetListing.h"
#include "platform/Clock.h"
#include "platform/DirListing.h"

namespace {

// A set without a manifest: its type folders and their copies say the type, the name and the stamp;
// the copy's own time is the source's, since copies keep it. The source path is not known.
void RecoverFromNames(const std::string& setFolder, const std::string& stamp, CRecoveryReport& report,
                      CRowSink& sink) {
    CDirListing set(setFolder);
    if (!set.IsOpen()) return;
    std::vector<std::string> types;
    DirEntry entry;
    while (set.Next(entry))
        if (IsFolderEntry(set.Fd(), entry)) types.push_back(entry.name);
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        CDirListing folder(setFolder + type);
        if (!folder.IsOpen()) continue;
        std::vector<std::string> names;
        while (folder.Next(entry)) {
            // A crash can leave a hidden temporary beside the copies; it is no copy.
            if (entry.name.rfind(".quillarc.", 0) == 0) continue;
            names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            FileInfo info;
            if (!LStatAt(folder.Fd(), name, info) || !info.isRegular) continue;
            const CBackupRow row{name,
                                 name,
                                 type,
                                 "",
                                 setFolder + type + "/" + name,
                                 stamp,
                                 FormatLocalTime(info.written, kStampFormat)};
            if (sink.Insert(row)) ++report.rowsFromNames;
        }
    }
}

// The backup paths of a stamp's rows, to leave out copies that have theirs.
bool HasRows(CCatalogue& catalogue, const std::string& stamp, bool& any) {
    any = false;
    return catalogue.ReadBackupPaths(stamp, [&](const std::string&) { any = true; });
}

}  // namespace

CRecoveryReport RebuildCatalogue(const std::string& folder, CCatalogue& catalogue, const CRecoveryLog& log,
                                 const CRecoveryProgress& progress) {
    CRecoveryReport report;
    std::string backupFolder;
    std::vector<std::string> stamps;
    report.folderRead = ReadBackupSets(folder, log, backupFolder, stamps);
    if (!report.folderRead) return report;
    CRowSink sink(catalogue, report, log, true);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const std::string& stamp = stamps[i];
        const std::string setFolder = backupFolder + stamp + "/";
        ++report.sets;
        CManifestReadResult read;
        RecoverFromManifest(catalogue, setFolder, stamp, report, log, sink, read);
        // The user chose this folder to rebuild from: its sets count as the catalogue's own, so a
        // later run may link unchanged files to their copies there.
        if (read.found && read.known && !read.live) catalogue.RecordRun(stamp, ERunOrigin::Rebuild);
        if (!read.found) {
            // Rows made from names once must not be made again by a second rebuild.
            bool any = false;
            if (HasRows(catalogue, stamp, any) && !any) {
                ++report.setsWithoutManifest;
                const std::uint64_t before = report.rowsFromNames;
                RecoverFromNames(setFolder, stamp, report, sink);
                if (log)
                    log("No manifest in " + setFolder + ": " + std::to_string(report.rowsFromNames - before) +
                        " rows made from the folder names, without the files' source paths");
            }
        }
        if (progress) progress(i + 1, stamps.size());
    }
    sink.Flush();
    return report;
}
