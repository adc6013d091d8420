#pragma once

#include <QAbstractListModel>
#include <QString>
#include <deque>
#include <vector>

// The lines of the log list, newest first. A line goes in at the top in constant time, so a run
// that logs a line per file keeps the window responsive; nothing is ever cleared or trimmed.
class CLogModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void AddLine(const QString& line);
    // Adds the lines, oldest first, as if one by one: the last ends up on top. The view hears of the
    // whole batch at once.
    void AddLines(const std::vector<QString>& lines);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::deque<QString> m_lines;
};
