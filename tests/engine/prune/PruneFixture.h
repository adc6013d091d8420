#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/catalogue/Catalogue.h"
#include "tests/support/TestSupport.h"

// A backup folder with sets made the way a run makes them (type folders, copies, a manifest, rows
// and the run's note), and a real catalogue beside it.
class CPruneFixture {
public:
    CPruneFixture();
    // The set `stamp` with `copies` copies spread over DOC and XLS, each of `size` bytes.
    void MakeSet(const std::string& stamp, int copies, std::size_t size = 100);
    std::string SetFolder(const std::string& stamp) const { return backup + stamp + "/"; }
    // Rows of the stamp, and of them those whose copy is not a regular file on the disk.
    std::size_t Rows(const std::string& stamp);
    std::size_t RowsWithoutCopy(const std::string& stamp);
    bool HasNote(const std::string& stamp, ERunOrigin origin);
    std::set<std::string> Notes(const std::string& stamp);

    testsupport::TempDir dir;
    std::string backup;  // ending in "/"
    std::string cataloguePath;
    std::unique_ptr<CCatalogue> catalogue;
};
