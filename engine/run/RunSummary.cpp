// The closing line of a run, from what its summary counted.
#include <cstdint>
#include <string>

#include "engine/run/BackupRun.h"
#include "settings/BackupResult.h"

namespace {

// A count of bytes as people read it: "0 B", "512 B", "3.4 kB", "12.0 MB" (powers of 1000).
std::string ByteText(std::uint64_t bytes) {
    return bytes < 1000 ? std::to_string(bytes) + " B" : ByteCountText(bytes);
}

}  // namespace

std::string DescribeRun(const CBackupRunSummary& summary) {
    std::string text = std::to_string(summary.copied) + " copied";
    for (const CBackupRunSummary::CShortfall& shortfall : summary.Shortfalls())
        if (shortfall.counted) text += ", " + std::to_string(shortfall.count) + " " + shortfall.what;
    text += ", " + std::to_string(summary.linked) + " linked, " + ByteText(summary.bytesWritten) + " written";
    for (const CBackupRunSummary::CShortfall& shortfall : summary.Shortfalls())
        if (!shortfall.counted && shortfall.count != 0) text += std::string(", ") + shortfall.what;
    if (summary.aborted) text += ", stopped early";
    return text;
}
