// ArkelleService on a machine without the PostgreSQL client library: it starts and backs up into the
// local catalogue, and a catalogue on a server fails to open with a reason that names the library.
// The library is hidden from the child only, by an empty file mounted over it in a mount namespace
// of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/daemon/DaemonFixture.h"

namespace {

constexpr int kExitMs = 30000;

// Where the dynamic linker finds libpq.so.5 on this machine; empty when it does not.
std::string LibpqPath() {
    void* handle = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return {};
    link_map* map = nullptr;
    const std::string path = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map ? map->l_name : "";
    ::dlclose(handle);
    return path;
}

struct CWithoutLibpqCase {
    const char* name;
    bool serverCatalogue;
    std::vector<std::string> args;
    int exitStatus;
    const char* says;
};

class WithoutLibpq : public DaemonFixture {
protected:
    // Runs ArkelleService with `args` where libpq.so.5 is an empty file.
    int RunWithoutLibpq(const std::vector<std::string>& args, const std::string& libpq) {
        const std::string empty = m_root / "empty";
        testsupport::WriteFile(empty, "");
        std::vector<std::string> argv = {"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "sh",
                                         "-c",
                                         "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                         empty,
                                         libpq,
                                         appDir + "/ArkelleService"};
        argv.insert(argv.end(), args.begin(), args.end());
        child = std::make_unique<CChildProcess>();
        EXPECT_TRUE(child->Start(argv, ChildEnvironment(), workDir));
        return child->WaitExit(kExitMs).value_or(-1);
    }
};

TEST_F(WithoutLibpq, TheLocalCatalogueWorksAndAServerOneFailsNamingTheLibrary) {
    const std::string libpq = LibpqPath();
    if (libpq.empty()) GTEST_SKIP() << "libpq.so.5 is not installed";
    if (std::system("/usr/bin/unshare --mount --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace for this user";
    MakeSourceTree(3);
    const char* missing = "the PostgreSQL client library is missing or unusable: libpq.so.5 cannot be loaded";
    const CWithoutLibpqCase cases[] = {
        {"backup into the local catalogue", false, {"-backup-now"}, 0, "Backup finished: 3 copied"},
        {"status of a server catalogue", true, {"-status"}, 0, missing},
        {"backup with a server catalogue", true, {"-backup-now"}, 1, missing},
    };
    for (const CWithoutLibpqCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serverCatalogue) {
            // Stored with the library in place; the server need not be there for what follows.
            child = std::make_unique<CChildProcess>();
            ASSERT_TRUE(StartService({"-set-catalogue", "postgresql:host=" + sourceDir + " dbname=q"}));
            ASSERT_EQ(child->WaitExit(kExitMs), 0) << child->Output();
        }
        EXPECT_EQ(RunWithoutLibpq(c.args, libpq), c.exitStatus) << child->Output();
        EXPECT_NE(child->Output().find(c.says), std::string::npos) << child->Output();
    }
}

}  // namespace
