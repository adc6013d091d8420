// A source folder spelled with doubled slashes or "." parts is backed up under its plain spelling, so
// the copies' source paths are ones that a rebuild and a restore take back.

#include <gtest/gtest.h>

#include <string>

#include "engine/catalogue/Catalogue.h"
#include "engine/manifest/Rebuild.h"
#include "tests/engine/run/RunFixture.h"

namespace {

using runtest::RunFixture;

TEST_F(RunFixture, ARowSpelledWithDoubledSlashesOrDotsGivesPlainSourcePaths) {
    Put(src + "/sub/a.doc", "a");
    host.rows = {tmp.path() + "//src/./"};
    const CBackupRunSummary summary = Run();
    ASSERT_TRUE(summary.Complete());
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].filePath, src + "/sub/a.doc");

    // The set's manifest line is taken back whole by a rebuild into a fresh catalogue.
    std::unique_ptr<CCatalogue> fresh = CCatalogue::Open(tmp / "rebuilt.sqlite");
    ASSERT_NE(fresh, nullptr);
    const CRecoveryReport report = RebuildCatalogue(backup, *fresh, nullptr, nullptr);
    EXPECT_EQ(report.rowsAdded, 1u);
    EXPECT_EQ(report.badLines, 0u);
}

}  // namespace
