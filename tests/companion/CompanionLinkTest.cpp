// The companion's runs take LinkUnchanged from Support.ini: linking unchanged files, or copying
// every file when it is 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "companion/CompanionRun.h"
#include "settings/SupportSettings.h"
#include "tests/companion/DaemonInProcess.h"
#include "tests/support/TestSupport.h"

namespace {

class CompanionLinkTest : public companiontest::DaemonInProcess, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DaemonInProcess::SetUp();
        m_context.clock = &m_fixed;
        // A line vouches for a copy only once its file's last change is a clock tick behind.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    testsupport::FixedClock m_fixed;
};

TEST_P(CompanionLinkTest, TheSecondRunLinksOnlyWhenLinkUnchangedIsOn) {
    const bool link = GetParam();
    ASSERT_TRUE(StoreLinkUnchanged(m_context.appDir, link));
    ASSERT_EQ(RunStoredBackup(m_context, nullptr).copied, 2);
    m_fixed.Set(m_fixed.Now() + 3600);
    const CCompanionRunResult second = RunStoredBackup(m_context, nullptr);
    EXPECT_EQ(second.copied, 2);
    EXPECT_EQ(second.linked, link ? 2 : 0);
    EXPECT_EQ(second.bytesWritten, link ? 0u : 10u);
}

INSTANTIATE_TEST_SUITE_P(Stored, CompanionLinkTest, ::testing::Bool());

}  // namespace
