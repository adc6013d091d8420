/*
 * Reads the keeping rules from the settings and works out which of them hold each backup set.
 * ReadKeepRules fetches the texts and ParseKeepRules turns them into counts; RulesKeeping then
 * walks the stamps from newest to oldest once per set rule and collects one bit per rule. The work
 * is done on the stamps' text, with day numbers used only for weeks and for the day limit.
 */
#include "engine/prune/KeepRules.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "platform/Path.h"
#include "settings/CivilDays.h"
#include "settings/ProfileFile.h"
#include "settings/SupportSettings.h"

namespace {

// The position here pairs a text in ParseKeepRules with its key and its count, while CKeepRules
// and the two name tables are indexed by the enum's value. All of them must stay in the same
// order.
constexpr EKeepRule kRules[kKeepRuleCount] = {EKeepRule::Last,    EKeepRule::Daily,  EKeepRule::Weekly,
                                              EKeepRule::Monthly, EKeepRule::Yearly, EKeepRule::WithinDays};

// Does not check for digits, so the caller must pass text of stamp shape; text that ends early
// gives the number read so far. Digits("2026-12-21 08-00-00", 5, 2) is 12.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count && i < text.size(); ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// The period of `stamp` that a rule groups by; empty for rules without periods.
std::string PeriodOf(EKeepRule rule, const std::string& stamp) {
    switch (rule) {
        // The fixed width of a stamp makes its prefixes usable as periods: "2026-12-21 08-00-00"
        // gives "2026-12-21", "2026-12" or "2026".
        case EKeepRule::Daily:
            return stamp.substr(0, 10);
        case EKeepRule::Weekly:
            return IsoWeekOf(stamp);
        case EKeepRule::Monthly:
            return stamp.substr(0, 7);
        case EKeepRule::Yearly:
            return stamp.substr(0, 4);
        default:
            return {};
    }
}

}  // namespace

const char* KeepRuleKey(EKeepRule rule) {
    static const char* const kKeys[] = {"KeepLast",    "KeepDaily",  "KeepWeekly",
                                        "KeepMonthly", "KeepYearly", "KeepWithinDays"};
    return kKeys[static_cast<int>(rule)];
}

const char* KeepRuleWord(EKeepRule rule) {
    static const char* const kWords[] = {"last", "daily", "weekly", "monthly", "yearly", "within days"};
    return kWords[static_cast<int>(rule)];
}

bool CKeepRules::AnySet() const {
    return std::any_of(std::begin(counts), std::end(counts), [](std::uint32_t c) { return c != 0; });
}

bool ParseKeepRules(const std::vector<std::string>& values, CKeepRules& rules,
                    std::vector<std::string>& problems) {
    rules = CKeepRules{};
    const std::size_t before = problems.size();
    for (int i = 0; i < kKeepRuleCount && i < static_cast<int>(values.size()); ++i) {
        const std::string& text = values[static_cast<std::size_t>(i)];
        if (text.empty()) continue;
        // Only plain digits: a sign, a fraction or an exponent is no count of sets.
        std::uint64_t value = 0;
        // Nine digits cannot overflow the value. The length is what counts, so ten characters such
        // as "0000000005" are refused too.
        bool good = text.size() <= 9;
        for (char c : text) {
            if (c < '0' || c > '9') good = false;
            if (good) value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (!good || value > kMaxKeepCount) {
            problems.push_back(std::string(KeepRuleKey(kRules[i])) + " in " + kSupportIniName +
                               " must be a whole number from 0 to " + std::to_string(kMaxKeepCount) +
                               ", not \"" + text + "\"");
            continue;
        }
        rules.counts[i] = static_cast<std::uint32_t>(value);
    }
    // `problems` may already hold lines from the caller, so only those added here make the result
    // false. The good values are stored even then, which is why the result must be looked at
    // before the rules are used.
    return problems.size() == before;
}

bool ReadKeepRules(const std::string& appFolder, CKeepRules& rules, std::vector<std::string>& problems) {
    CProfileFile profile(WithTrailingSlash(appFolder) + kSupportIniName);
    profile.SetSection("Support");
    std::vector<std::string> values;
    // A key that is not there reads as the empty default, which ParseKeepRules leaves at 0, not
    // set.
    for (EKeepRule rule : kRules) values.push_back(profile.ReadString(KeepRuleKey(rule), ""));
    return ParseKeepRules(values, rules, problems);
}

std::string IsoWeekOf(const std::string& stamp) {
    const std::int64_t days = DaysFromCivil(Digits(stamp, 0, 4), Digits(stamp, 5, 2), Digits(stamp, 8, 2));
    // 1970-01-01 was a Thursday; ISO weeks start on Monday and belong to the year of their Thursday.
    const int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7);  // 0 = Monday
    // Friday 2027-01-01 has weekday 4, so its Thursday is 2026-12-31. That is 364 days after
    // 2026-01-01, and 364 / 7 + 1 gives "2026-W53".
    const std::int64_t thursday = days - weekday + 3;
    int year = 0, month = 0, day = 0;
    CivilFromDays(thursday, year, month, day);
    const std::int64_t week = (thursday - DaysFromCivil(year, 1, 1)) / 7 + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-W%02d", year, static_cast<int>(week));
    return text;
}

std::vector<unsigned> RulesKeeping(const CKeepRules& rules, const std::vector<std::string>& stamps,
                                   const std::string& now) {
    std::vector<unsigned> kept(stamps.size(), 0);
    // Newest first; equal stamps cannot occur (a stamp names one folder).
    std::vector<std::size_t> order(stamps.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indexes, not the stamps, so `kept` stays in the caller's order. Zero-padded fields of
    // fixed width make text order the same as time order.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return stamps[a] > stamps[b]; });

    for (EKeepRule rule : kRules) {
        const std::uint32_t count = rules[rule];
        if (count == 0) continue;
        const unsigned bit = 1u << static_cast<int>(rule);
        if (rule == EKeepRule::Last) {
            for (std::size_t i = 0; i < order.size() && i < count; ++i) kept[order[i]] |= bit;
        } else if (rule == EKeepRule::WithinDays) {
            int year = 0, month = 0, day = 0;
            CivilFromDays(DaysFromCivil(Digits(now, 0, 4), Digits(now, 5, 2), Digits(now, 8, 2)) - count,
                          year, month, day);
            char from[32];
            std::snprintf(from, sizeof from, "%04d-%02d-%02d", year, month, day);
            // The date moves back and the time of day stays: with `now` "2026-03-01 08-00-00" and
            // a count of 2 the limit is "2026-02-27 08-00-00". A set made exactly then is not
            // kept, while one later than `now` is. `now` needs at least ten characters, or substr
            // throws.
            const std::string limit = std::string(from) + now.substr(10);
            for (std::size_t i : order)
                if (stamps[i] > limit) kept[i] |= bit;
        } else {
            // The newest set of each period, for the `count` newest periods that have sets.
            std::string last;
            std::uint32_t periods = 0;
            for (std::size_t i : order) {
                const std::string period = PeriodOf(rule, stamps[i]);
                // Older sets of a period already served are passed over before the count is
                // tested. With a daily count of 2 and sets on the 21st at 18h and 08h and on the
                // 19th, the first and the last are kept; the empty 20th uses up nothing.
                if (period == last) continue;
                if (periods == count) break;
                last = period;
                ++periods;
                kept[i] |= bit;
            }
        }
    }
    return kept;
}
