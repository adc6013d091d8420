/*
 * Finds the level of a log line by matching it against the table of known texts, one kind of place
 * at a time.
 */
#include "engine/run/RunTexts.h"

namespace {

bool Fits(std::string_view line, const CRunText& text) {
    switch (text.place) {
        case ERunTextPlace::Whole:
            return line == text.text;
        case ERunTextPlace::Ending:
            return line.ends_with(text.text);
        case ERunTextPlace::Beginning:
            return line.starts_with(text.text);
        case ERunTextPlace::Inside:
            return line.find(text.text) != std::string_view::npos;
    }
    return false;
}

}  // namespace

std::optional<ERunTextLevel> LevelOfRunLine(std::string_view line) {
    for (const ERunTextPlace place :
         {ERunTextPlace::Whole, ERunTextPlace::Ending, ERunTextPlace::Beginning, ERunTextPlace::Inside}) {
        // Within one place the first entry that fits wins, so table order matters where a text
        // begins or ends like another of a different level.
        for (const CRunText& text : kRunTexts)
            if (text.place == place && Fits(line, text)) return text.level;
    }
    return std::nullopt;
}
