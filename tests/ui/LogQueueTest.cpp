// The run's log lines come from its thread and the copy workers while the window's thread takes them:
// under the thread sanitizer (the tsan preset) a missing lock shows as a report, in any build as lines
// lost or out of order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/LogQueue.h"

namespace {

TEST(LogQueue, LinesOfTwoWritersArriveOnceEachAndInTheirOrderWhileTaken) {
    constexpr int kLinesEach = 20000;
    CLogQueue queue;
    std::atomic<int> writing{2};
    const auto write = [&](char writer) {
        for (int i = 0; i < kLinesEach; ++i) queue.Append(std::string(1, writer) + std::to_string(i));
        writing.fetch_sub(1);
    };
    std::thread first(write, 'a');
    std::thread second(write, 'b');

    // Taken meanwhile, as the window's timer does: each writer's lines in the order it wrote them.
    int next[2] = {0, 0};
    bool inOrder = true;
    const auto take = [&] {
        for (const std::string& line : queue.TakeAll()) {
            int& expected = next[line[0] == 'a' ? 0 : 1];
            inOrder = inOrder && line.substr(1) == std::to_string(expected);
            ++expected;
        }
    };
    while (writing.load() > 0) take();
    first.join();
    second.join();
    take();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next[0], kLinesEach);
    EXPECT_EQ(next[1], kLinesEach);
    EXPECT_TRUE(queue.TakeAll().empty());
}

}  // namespace
