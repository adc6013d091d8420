#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/scanner/FileRecord.h"

// How far a backup run has come, for a progress bar or line. The run scans each pair of source
// folder and type right before copying it, so what is found grows pair by pair. Called on the run's
// thread; a host that shows it elsewhere reads the counts it keeps from there.
class IRunProgress {
public:
    virtual ~IRunProgress() = default;
    // A scan found `files` files of `bytes` bytes to copy.
    virtual void Scanned(std::uint64_t files, std::uint64_t bytes) = 0;
    // One of them is done (copied, linked or given up), `bytes` long.
    virtual void Done(std::uint64_t bytes) = 0;
};

inline void ReportScanned(IRunProgress* progress, const CFileRecordArray& records) {
    if (progress == nullptr) return;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < records.GetSize(); ++i) bytes += records[i].m_nSize;
    progress->Scanned(records.GetSize(), bytes);
}

// The counts, kept with atomics so another thread can read them while the run goes on.
class CRunProgressCounts final : public IRunProgress {
public:
    void Scanned(std::uint64_t files, std::uint64_t bytes) override {
        m_filesFound += files;
        m_bytesFound += bytes;
    }
    void Done(std::uint64_t bytes) override {
        ++m_filesDone;
        m_bytesDone += bytes;
    }
    struct CSnapshot {
        std::uint64_t filesDone = 0, filesFound = 0, bytesDone = 0, bytesFound = 0;
    };
    CSnapshot Read() const {
        return {m_filesDone.load(), m_filesFound.load(), m_bytesDone.load(), m_bytesFound.load()};
    }

private:
    std::atomic<std::uint64_t> m_filesDone{0}, m_filesFound{0}, m_bytesDone{0}, m_bytesFound{0};
};

// "N of M files, X of Y MB, about T left": T from the pace so far over `elapsedMs`, left out until
// something is done.
std::string RunProgressText(const CRunProgressCounts::CSnapshot& s, std::uint64_t elapsedMs);
