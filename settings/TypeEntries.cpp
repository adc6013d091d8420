/*
 * Reads the numbered type entries and converts between their ticks and the single ServiceSupport
 * string. Saving takes the pattern out of each ticked entry and joins the patterns with ";";
 * loading splits the string and looks for each piece inside the entry texts. The way back works
 * because a pattern is always a part of the text it was taken from.
 */
#include "settings/TypeEntries.h"

#include "platform/CaseFold.h"
#include "platform/Path.h"
#include "platform/Utf8.h"
#include "settings/IniFile.h"
#include "settings/SupportSettings.h"

std::vector<std::string> ReadTypeEntries(const std::string& directory) {
    // One copy of the file for the whole list, so the entries come from one version of it.
    std::string bytes;
    LoadIniFile(JoinPath(directory, kSupportIniName), bytes);
    std::vector<std::string> entries;
    for (unsigned n = 1;; ++n) {
        std::string entry =
            ReadIniText(bytes, "Support", "Support" + std::to_string(n), "", kTypeEntryMaxChars + 1);
        // A gap ends the list: with Support1 and Support3 stored, only Support1 is returned.
        if (entry.empty()) break;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ExtractTypePattern(std::string_view text) {
    const std::size_t open = text.find('(');
    std::string_view tail = open == std::string_view::npos ? text : text.substr(open + 1);
    // "Text (*.txt)" leaves "*.txt)" after the bracket, and "*.txt" once the last character is
    // dropped.
    tail.remove_suffix(LastUtf8UnitLength(tail));  // a whole character, never a part of one
    return std::string(tail);
}

std::string FileTypeOfPattern(std::string_view pattern) {
    const std::size_t dot = pattern.find('.');
    // The first dot counts, so "*.tar.gz" gives "TAR.GZ", not "GZ".
    return UpperCaseUtf8(dot == std::string_view::npos ? pattern : pattern.substr(dot + 1));
}

std::string BuildServiceSupport(const std::vector<CTypeEntry>& entries) {
    std::string value;
    for (const CTypeEntry& entry : entries) {
        if (entry.checked && !entry.text.empty()) value += ExtractTypePattern(entry.text) + ";";
    }
    return value;
}

std::vector<std::string> SplitServiceSupport(std::string_view value) {
    std::vector<std::string> pieces;
    for (std::size_t semicolon = value.find(';'); semicolon != std::string_view::npos;
         semicolon = value.find(';')) {
        // Empty pieces must be dropped: an empty string is found in every text, so
        // ApplyServiceSupport would tick the first entry for it.
        if (semicolon > 0) pieces.emplace_back(value.substr(0, semicolon));
        value.remove_prefix(semicolon + 1);
    }
    // A hand-edited value may lack the closing ";" of its last piece; that piece still counts.
    if (!value.empty()) pieces.emplace_back(value);
    return pieces;
}

void ApplyServiceSupport(std::vector<CTypeEntry>& entries, std::string_view value) {
    for (const std::string& piece : SplitServiceSupport(value)) {
        for (CTypeEntry& entry : entries) {
            if (entry.text.find(piece) != std::string::npos) {
                entry.checked = true;
                // One piece ticks at most one entry; later entries that contain it too stay as
                // they were.
                break;
            }
        }
    }
}
