/*
 * Builds backup sets on disk together with their catalogue rows and run notes, then reads both
 * back so that a test can compare them. MakeSet writes through the one open catalogue that the
 * query methods read. Those methods change nothing, so they can be called in any order, before and
 * after a prune.
 */
#include "tests/engine/prune/PruneFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/manifest/Manifest.h"

CPruneFixture::CPruneFixture() : backup(dir / "backup/"), cataloguePath(dir / "db.sqlite") {
    testsupport::MakeDirs(backup);
    catalogue = CCatalogue::Open(cataloguePath);
}

// Even numbers become .doc and odd ones .xls: three copies give DOC/f0.doc, XLS/f1.xls and
// DOC/f2.doc. With zero copies both type folders and the notes still exist.
void CPruneFixture::MakeSet(const std::string& stamp, int copies, std::size_t size) {
    const std::string set = SetFolder(stamp);
    testsupport::MakeDirs(set + "DOC");
    testsupport::MakeDirs(set + "XLS");
    // The manifest holds its header alone, so the copies are named only by catalogue rows.
    testsupport::WriteFile(set + kManifestFileName, std::string(kManifestHeader) + "\n");
    ASSERT_TRUE(catalogue->RecordRun(stamp, ERunOrigin::Run));
    for (int i = 0; i < copies; ++i) {
        const std::string type = i % 2 == 0 ? "DOC" : "XLS";
        const std::string name = "f" + std::to_string(i) + "." + (i % 2 == 0 ? "doc" : "xls");
        testsupport::WriteFile(set + type + "/" + name, std::string(size, 'x'));
        ASSERT_TRUE(catalogue->InsertBackupRow(
            {name, name, type, "/src/" + name, set + type + "/" + name, stamp, "2026-01-01 00:00:00"}));
    }
    // Noted last, so a set whose row insertion failed never gets this note.
    ASSERT_TRUE(catalogue->RecordRun(stamp, ERunOrigin::Recorded));
}

std::size_t CPruneFixture::Rows(const std::string& stamp) {
    std::size_t rows = 0;
    catalogue->ReadBackupPaths(stamp, [&](const std::string&) { ++rows; });
    return rows;
}

std::size_t CPruneFixture::RowsWithoutCopy(const std::string& stamp) {
    std::size_t missing = 0;
    catalogue->ReadBackupPaths(stamp, [&](const std::string& path) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link or a folder at the path counts as
        // missing too.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) ++missing;
    });
    return missing;
}

bool CPruneFixture::HasNote(const std::string& stamp, ERunOrigin origin) {
    bool found = false;
    // Keeps an earlier match when later stamps differ.
    catalogue->ReadRunStamps(origin, [&](const std::string& s) { found = found || s == stamp; });
    return found;
}

std::set<std::string> CPruneFixture::Notes(const std::string& stamp) {
    std::set<std::string> notes;
    const std::pair<ERunOrigin, const char*> origins[] = {{ERunOrigin::Run, "run"},
                                                          {ERunOrigin::Rebuild, "rebuild"},
                                                          {ERunOrigin::Recorded, "recorded"},
                                                          {ERunOrigin::Kept, "kept"},
                                                          {ERunOrigin::Deleting, "deleting"}};
    for (const auto& [origin, word] : origins)
        if (HasNote(stamp, origin)) notes.insert(word);
    return notes;
}
