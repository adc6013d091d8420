#pragma once

#include <functional>

class CWindowCalls;

// Runs `work` on a thread of its own while the window's thread keeps handling events, under a busy
// cursor; returns its result once it has ended.
bool RunAwayFromWindow(CWindowCalls& calls, const std::function<bool()>& work);
