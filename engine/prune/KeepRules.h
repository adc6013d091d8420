#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The keeping rules of Support.ini: which backup sets a prune keeps. A set kept by any rule is
// kept; with no rule set every set is kept. Periods are read from the stamps themselves, which are
// the local time of their runs, so a daylight-saving change never moves a set into another day.

enum class EKeepRule { Last, Daily, Weekly, Monthly, Yearly, WithinDays };
inline constexpr int kKeepRuleCount = 6;

// The key of a rule in Support.ini ("KeepLast", ...) and the word the plan shows for it ("last").
const char* KeepRuleKey(EKeepRule rule);
const char* KeepRuleWord(EKeepRule rule);

// The largest count a rule takes: more would be a typing slip, not a wish.
inline constexpr std::uint32_t kMaxKeepCount = 100000;

struct CKeepRules {
    // 0: the rule is not set.
    std::uint32_t counts[kKeepRuleCount] = {};
    std::uint32_t& operator[](EKeepRule rule) { return counts[static_cast<int>(rule)]; }
    std::uint32_t operator[](EKeepRule rule) const { return counts[static_cast<int>(rule)]; }
    bool AnySet() const;
};

// Parses the values of the six keys, in EKeepRule order (empty: not set). A value that is not a
// whole number from 0 to kMaxKeepCount makes the rules unusable: false, with one line per bad
// value in `problems` ("KeepDaily in Support.ini must be a whole number from 0 to 100000, not \"x\"").
bool ParseKeepRules(const std::vector<std::string>& values, CKeepRules& rules,
                    std::vector<std::string>& problems);

// Reads and parses the rules of Support.ini in `appFolder`.
bool ReadKeepRules(const std::string& appFolder, CKeepRules& rules, std::vector<std::string>& problems);

// Which rules keep each of `stamps` (any order; each "%Y-%m-%d %H-%M-%S"), as a bit mask of
// 1 << EKeepRule per stamp, in the order of `stamps`. `now` is the local time as a stamp, for
// KeepWithinDays: a set is younger than N days when its stamp is later than the same wall-clock time
// N calendar days before `now`.
std::vector<unsigned> RulesKeeping(const CKeepRules& rules, const std::vector<std::string>& stamps,
                                   const std::string& now);

// The ISO week of a stamp's date ("2026-W53").
std::string IsoWeekOf(const std::string& stamp);
