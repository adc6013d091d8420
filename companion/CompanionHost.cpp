#include "companion/CompanionHost.h"

#include <cstdint>
#include <utility>

#include "engine/Catalogue.h"

namespace {

// The length of the valid UTF-8 sequence that starts `text`, or 0 when none does (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string EscapeLogLine(std::string_view line) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            if (const std::size_t length = Utf8SequenceLength(line.substr(i)); length > 0) {
                out.append(line.substr(i, length));
                i += length;
                continue;
            }
        }
        ++i;
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

CCompanionHost::CCompanionHost(std::string backupFolder, const std::vector<std::string>& patterns,
                               std::string cataloguePath, std::FILE* log)
    : m_strBackupFolder(std::move(backupFolder)), m_strCataloguePath(std::move(cataloguePath)), m_log(log) {
    m_entries.reserve(patterns.size());
    // ExtractTypePattern gives each pattern back from this form.
    for (const std::string& pattern : patterns) m_entries.push_back("(" + pattern + ")");
}

std::string CCompanionHost::BackupFolderText() {
    return m_strBackupFolder;
}

void CCompanionHost::ReadSourceFolders() {
    if (m_sourceFolders) return;
    m_sourceFolders.emplace();
    std::string reason;
    std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_strCataloguePath, &reason);
    const bool ok = catalogue && catalogue->ReadSourceFolders([this](const std::string& folder) {
        m_sourceFolders->push_back(folder);
    });
    if (ok) return;
    // None of them is backed up then; a list read only in part would pass over the rest unseen.
    m_sourceFolders->clear();
    m_sourceFoldersUnread = true;
    if (catalogue) reason = catalogue->LastError();
    AddLogLine("Database error: the source folders could not be read from " + m_strCataloguePath + " (" +
               reason + ")");
}

bool CCompanionHost::SourceFoldersUnread() {
    ReadSourceFolders();
    return m_sourceFoldersUnread;
}

int CCompanionHost::SourceFolderCount() {
    ReadSourceFolders();
    return static_cast<int>(m_sourceFolders->size());
}

std::string CCompanionHost::SourceFolderAt(int row) {
    ReadSourceFolders();
    if (row < 0 || static_cast<std::size_t>(row) >= m_sourceFolders->size()) return {};
    return (*m_sourceFolders)[static_cast<std::size_t>(row)];
}

int CCompanionHost::TypeEntryCount() {
    return static_cast<int>(m_entries.size());
}

bool CCompanionHost::TypeEntryAt(int index, std::string& text) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return false;
    text = m_entries[static_cast<std::size_t>(index)];
    return true;
}

void CCompanionHost::AddLogLine(const std::string& line) {
    // One write per line, so lines from a run and the daemon never interleave mid-line.
    std::string out = EscapeLogLine(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), m_log);
    std::fflush(m_log);
}

void CCompanionHost::EnableInstallService(bool) {}

void CCompanionHost::ShowMessage(const std::string& text) {
    AddLogLine(text);
}

void CCompanionHost::StopServiceAndWait() {}

void CCompanionHost::RestartService() {}
