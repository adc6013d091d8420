// ArkelleService -backup-now without the manifest and the copies' hashes, for the benchmark that
// measures what they cost: backup_now_plain, run from an app folder as ArkelleService would be.
#include <clocale>

#include "companion/CompanionRun.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "settings/Registry.h"

int main() {
    KeepFileSignalsHarmless();
    std::setlocale(LC_ALL, "");
    CSystemClock clock;
    CCompanionContext context;
    context.appDir = ExecutableDirectory();
    context.workDir = WorkingDirectory();
    context.hiveRoot = CRegistryHive::DefaultRoot();
    context.clock = &clock;
    context.writeManifest = false;
    return RunBackupNow(context, nullptr);
}
