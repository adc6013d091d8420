/*
 * Turns a snapshot of the run's counts into one line of text, adding a time estimate only while
 * some bytes are done and some are left.
 */
#include "engine/run/RunProgress.h"

namespace {

std::string Megabytes(std::uint64_t bytes) {
    // Rounds to the nearest tenth of 2^20 bytes: 1572864 bytes give 15 tenths, "1.5".
    const std::uint64_t tenths = (bytes * 10 + (1 << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Duration(std::uint64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    // Minutes are rounded, so 90 s reads "2 min"; above an hour they are cut, so 7199 s reads "1 h
    // 59 min".
    if (seconds < 3600) return std::to_string((seconds + 30) / 60) + " min";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace

std::string RunProgressText(const CRunProgressCounts::CSnapshot& s, std::uint64_t elapsedMs) {
    std::string text = std::to_string(s.filesDone) + " of " + std::to_string(s.filesFound) + " files, " +
                       Megabytes(s.bytesDone) + " of " + Megabytes(s.bytesFound) + " MB";
    // Guards the division by zero and the unsigned subtraction below. With 25 of 100 MB done in
    // 10000 ms, 30 s are left.
    if (s.bytesDone == 0 || s.bytesDone >= s.bytesFound) return text;
    // The pace by bytes: a run of many small files and a few large ones is paced by the large ones.
    const double left = static_cast<double>(elapsedMs) * static_cast<double>(s.bytesFound - s.bytesDone) /
                        static_cast<double>(s.bytesDone) / 1000.0;
    return text + ", about " + Duration(static_cast<std::uint64_t>(left + 0.5)) + " left";
}
