/*
 * Feeds the query's rows to the result list's views and keeps those views in step when rows or
 * columns change. Rows stay in their stored form, and data() turns a single cell into text when a
 * view asks for it. Each change is wrapped in the begin and end calls of the base class, because
 * views keep indices and selections that would otherwise point at the wrong rows.
 */
#include "ui/CResultModel.h"

#include <array>

#include "ui/NameText.h"

namespace {

const std::array<const char*, kResultColumns> kHeadings = {"ID", "FileType", "FilePath", "BackupPath",
                                                           "Backup Time"};

// Past this many separate runs one reset costs less than telling the views about each run.
constexpr std::size_t kMaxRemovalRuns = 256;

}  // namespace

void CResultModel::SetRows(CResultRows rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void CResultModel::ShowHost(bool shown) {
    if (shown == m_showsHost) return;
    beginResetModel();
    m_showsHost = shown;
    endResetModel();
}

// The runs are applied one after another with no adjustment, so each pair must still be right for
// the rows left by the runs before it. Up to 256 runs go singly, which lets views keep their
// selection and scroll position; from 257 on the model is reset and views lose both.
void CResultModel::RemoveRows(const std::vector<int>& removed) {
    const std::vector<std::pair<int, int>> runs = RemovalRuns(removed);
    if (runs.size() > kMaxRemovalRuns) {
        // One pass over the rows: taking the runs out one by one would move the rows behind each.
        beginResetModel();
        m_rows.RemoveRows(removed);
        endResetModel();
        return;
    }
    for (const auto& [first, last] : runs) {
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.RemoveRange(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
        endRemoveRows();
    }
}

int CResultModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent answers zero, as the base class expects.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kResultColumns + (m_showsHost ? 1 : 0));
}

QVariant CResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // The ID is a number, while the other columns hold bytes that need TextOfName to keep
        // names that are not UTF-8.
        if (column == kColumnId) return QString::number(m_rows.Id(row));
        return TextOfName(m_rows.CellView(row, column));
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant CResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // kHeadings has five entries: section 5 is refused here while the host column is hidden, and
    // gets its own heading when it is shown.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(static_cast<std::size_t>(section) == kColumnHost
                                       ? "Host"
                                       : kHeadings[static_cast<std::size_t>(section)]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}
