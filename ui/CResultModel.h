#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "ui/logic/RestoreWindow.h"

// The restore window's result list: five text columns over the query's rows, and the row's machine
// for a catalogue of several. Cell texts are made
// only for the rows on screen, so a query of a million rows fills the list at once.
class CResultModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows `rows` in place of what the list held.
    void SetRows(CResultRows rows);
    const CResultRows& Rows() const { return m_rows; }
    // Adds the Host column after the five (a catalogue of several machines).
    void ShowHost(bool shown);

    // Takes out the rows a delete removed (top-row indices, any order).
    void RemoveRows(const std::vector<int>& removed);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    CResultRows m_rows;
    bool m_showsHost = false;
};
