/*
 * Keeps log lines in a deque and serves them to a view as a flat list, telling the view of each
 * insertion before and after it.
 */
#include "ui/CLogModel.h"

void CLogModel::AddLine(const QString& line) {
    beginInsertRows(QModelIndex(), 0, 0);
    m_lines.push_front(line);
    endInsertRows();
}

void CLogModel::AddLines(const std::vector<QString>& lines) {
    // An empty batch would announce rows 0 to -1, which is no valid range.
    if (lines.empty()) return;
    // Three lines a, b, c announce rows 0 to 2 and end up as c, b, a.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(lines.size()) - 1);
    for (const QString& line : lines) m_lines.push_front(line);
    endInsertRows();
}

int CLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant CLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_lines.size())) return {};
    if (role == Qt::DisplayRole) return m_lines[static_cast<std::size_t>(index.row())];
    return {};
}

QVariant CLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Log");
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}
