// The manifest lines of copies whose names an earlier pair of the run took already: every line names
// the copy it was written for, once, whichever pair gave the name first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/manifest/Manifest.h"
#include "tests/engine/run/RunFixture.h"

namespace {

using runtest::RunFixture;

// Each copy line's backup path with the source path it names, in the order written.
std::vector<std::pair<std::string, std::string>> CopyLines(const std::string& manifest) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("F\t", 0) != 0) continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        lines.emplace_back(fields.at(5), fields.at(4));
    }
    return lines;
}

class ManifestNamesTest : public RunFixture {};

TEST_F(ManifestNamesTest, ANameAnEarlierPairGaveIsNumberedAndItsLineNamesTheNumberedCopy) {
    struct CCase {
        const char* what;
        std::vector<std::string> names;  // one source folder each, in the order of the rows
        std::vector<std::string> expected;
    };
    const std::vector<CCase> cases = {
        {"the same name", {"report.doc", "report.doc"}, {"DOC/report.doc", "DOC/report.doc1"}},
        {"a name that differs in case only",
         {"Report.doc", "REPORT.DOC"},
         {"DOC/Report.doc", "DOC/REPORT.DOC1"}},
        {"three pairs", {"x.doc", "x.doc", "x.doc"}, {"DOC/x.doc", "DOC/x.doc1", "DOC/x.doc2"}},
        // A numbered name is taken by another case of it too, as the own name is: the set stays one
        // that a file system without case can hold.
        {"three pairs that differ in case only",
         {"Report.doc", "REPORT.DOC", "report.doc"},
         {"DOC/Report.doc", "DOC/REPORT.DOC1", "DOC/report.doc2"}},
    };
    int run = 0;
    for (const CCase& c : cases) {
        for (const int copyWorkers : {0, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", workers " + std::to_string(copyWorkers));
            std::filesystem::remove_all(backup);
            std::filesystem::remove(catalogue);
            testsupport::MakeDirs(backup);
            workers = copyWorkers;
            std::vector<std::string> rows;
            std::vector<std::pair<std::string, std::string>> expected;
            for (std::size_t i = 0; i < c.names.size(); ++i) {
                rows.push_back(tmp / ("run" + std::to_string(run) + "/source" + std::to_string(i)));
                // A unique name beside it, so that the pair writes lines ahead of its copies.
                Put(rows.back() + "/unique" + std::to_string(i) + ".doc", "u");
                Put(rows.back() + "/" + c.names[i], rows.back());
                expected.emplace_back(c.expected[i], rows.back() + "/" + c.names[i]);
            }
            ++run;
            host.Reset(backup, rows, {{"Word documents (*.doc)", true}});

            ASSERT_TRUE(Run().Complete());

            std::vector<std::pair<std::string, std::string>> lines;
            for (const auto& line : CopyLines(testsupport::ReadFile(SetFolder() + "/" + kManifestFileName)))
                if (line.first.rfind("DOC/unique", 0) != 0) lines.push_back(line);
            EXPECT_EQ(lines, expected);
            for (const auto& [copy, source] : expected)
                EXPECT_EQ(testsupport::ReadFile(SetFolder() + "/" + copy),
                          source.substr(0, source.rfind('/')));
        }
    }
}

// A copy's line holds its source's owner and group, which a restore by root gives back: the copy
// workers take the rest of the source's status from the scan, which has no owner.
TEST_F(ManifestNamesTest, ACopysLineHoldsItsSourcesOwnerAndGroup) {
    for (const int copyWorkers : {0, 3}) {
        SCOPED_TRACE(copyWorkers);
        std::filesystem::remove_all(backup);
        std::filesystem::remove(catalogue);
        testsupport::MakeDirs(backup);
        workers = copyWorkers;
        const std::string source = tmp / ("owned" + std::to_string(copyWorkers));
        Put(source + "/theirs.doc", "theirs");
        ASSERT_EQ(::chown((source + "/theirs.doc").c_str(), 1234, 5678), 0);
        host.Reset(backup, {source}, {{"Word documents (*.doc)", true}});

        ASSERT_TRUE(Run().Complete());

        std::vector<CManifestEntry> entries;
        ReadManifest(
            SetFolder() + "/", kStamp, [&](const CManifestEntry& e) { entries.push_back(e); }, nullptr);
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries[0].hasMetadata);
        EXPECT_TRUE(entries[0].metadata.hasOwner);
        EXPECT_EQ(entries[0].metadata.owner, 1234u);
        EXPECT_EQ(entries[0].metadata.group, 5678u);
    }
}

}  // namespace
