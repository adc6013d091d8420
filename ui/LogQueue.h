#pragma once

#include <mutex>
#include <string>
#include <vector>

// Log lines written on any thread, waiting for the window's thread to take them in order. A line per
// copied file must not cost a round trip to the window's thread, so writers only append.
class CLogQueue {
public:
    void Append(std::string line);
    // Every line appended so far, oldest first; the queue is empty afterwards.
    std::vector<std::string> TakeAll();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
