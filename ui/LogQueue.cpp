/*
 * Guards the lines with one mutex; TakeAll swaps the vector out, so writers wait only briefly.
 */
#include "ui/LogQueue.h"

#include <utility>

void CLogQueue::Append(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
}

std::vector<std::string> CLogQueue::TakeAll() {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(m_mutex);
    lines.swap(m_lines);
    return lines;
}
