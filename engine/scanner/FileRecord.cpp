#include "engine/scanner/FileRecord.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/DirListing.h"

void CFileRecord::SetFromFindData(const std::string& name, const FileInfo& info, const std::string& folder) {
    // assign/append reuse the scratch record's buffer, so filling it does not allocate per entry.
    m_strPath.assign(folder);
    m_strPath.append(name);
    m_dwAttributes = info.mode;
    // A folder has no size of its own; its st_size is only the size of its directory blocks.
    m_nSize = info.isDirectory ? 0 : info.size;
    m_timeCreated = info.created;
    m_timeAccessed = info.accessed;
    m_timeWritten = info.written;
    m_device = info.id.device;
    m_inode = info.id.inode;
    m_writtenNs = info.writtenNs;
    m_changedNs = info.changedNs;
    m_accessedNs = info.accessedNs;
    m_blocks = info.blocks;
}

std::string CFileRecord::GetFileName() const {
    const std::size_t slash = m_strPath.rfind('/');
    return slash == std::string::npos ? m_strPath : m_strPath.substr(slash + 1);
}

bool CFileRecord::IsFolder() const {
    return S_ISDIR(m_dwAttributes);
}

void CFileRecordArray::RemoveAll() {
    // Give the block back, so the next first addition again makes room for exactly one record.
    std::vector<CFileRecord>().swap(m_records);
}

std::size_t CFileRecordArray::AddSorted(const CFileRecord& record, int nSortMode) {
    auto before = [&](const CFileRecord& existing) {
        switch (nSortMode) {
            case 2:
                return existing.m_nSize >= record.m_nSize;
            case 3:
                return existing.m_nSize <= record.m_nSize;
            case 4:
                return ComparePathsNoCase(existing.m_strPath, record.m_strPath) >= 0;
            case 5:
                return ComparePathsNoCase(existing.m_strPath, record.m_strPath) <= 0;
            default:
                return false;
        }
    };
    std::size_t index = m_records.size();
    if (nSortMode >= 2 && nSortMode <= 5) {
        const auto it = std::find_if(m_records.begin(), m_records.end(), before);
        index = static_cast<std::size_t>(it - m_records.begin());
    }
    // Copy first: `record` may be one of our own elements, which growing would move. The vector's
    // own growth doubles the block (one record for the first addition).
    CFileRecord copy = record;
    m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(index), std::move(copy));
    return index;
}
