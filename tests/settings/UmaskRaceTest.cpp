/*
 * Checks that writing settings on one thread leaves the umask alone while another thread creates
 * folders. The umask belongs to the whole process, so a write that cleared it even for a moment
 * could show up as a folder with too many permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "settings/IniFile.h"
#include "settings/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScopedUmask;

// Settings are written while another thread of the program makes folders: a write must never
// change the permissions those folders get.
TEST(UmaskRaceTest, FoldersMadeWhileSettingsAreWrittenKeepTheUmask) {
    testsupport::TempDir tmp;
    ScopedUmask mask(022);
    const std::string ini = tmp / "Support.ini";
    CRegistryHive hive(tmp / "hive");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (unsigned n = 0; !done.load(); ++n) {
            WriteIniString(ini, "Support", "BackupFolder", "/backup/" + std::to_string(n));
            hive.WriteRegString("Software\\Quillarc", "Value", std::to_string(n));
        }
    });
    constexpr int kFolders = 20000;
    int open = 0;
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = tmp / ("d" + std::to_string(i));
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // 0777 under the mask 022 gives 0755, which has none of these bits; under a mask of 0 the
        // folder would have both.
        if ((st.st_mode & 022) != 0) ++open;
    }
    // The writer loops until it sees this flag, so join() would not return without it.
    done = true;
    writer.join();
    EXPECT_EQ(open, 0) << open << " of " << kFolders << " folders were group or world writable";
}

}  // namespace
