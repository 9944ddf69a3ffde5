#pragma once
// The passed-counting list's rows as a table model: the list control is a view of the rows
// the main dialog keeps, so a day of many results is shown without copying it into items.
#include "totals/core/CountingCsv.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace totals {

class PassedListModel : public QAbstractTableModel
{
public:
    explicit PassedListModel(const PassedTable* rows, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_rows(rows)
    {
    }

    // The rows changed as a whole (a file was loaded).
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    // One row was appended at the end.
    void RowAppended()
    {
        const int last = int(m_rows->size()) - 1;
        beginInsertRows(QModelIndex(), last, last);
        endInsertRows();
    }
    void SetTitles(const QStringList& titles)
    {
        m_titles = titles;
        emit headerDataChanged(Qt::Horizontal, 0, kPassedColumns - 1);
    }
    void SetTitle(int column, const QString& title)
    {
        if (column < 0 || column >= m_titles.size())
            return;
        m_titles[column] = title;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows->size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : kPassedColumns;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || size_t(index.row()) >= m_rows->size())
            return {};
        if (role == Qt::DisplayRole)
            return m_rows->Cell(size_t(index.row()), index.column());
        if (role == Qt::TextAlignmentRole)
            return int((index.column() >= PassedCol::TotalCount ? Qt::AlignRight : Qt::AlignHCenter) |
                       Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= m_titles.size())
            return {};
        if (role == Qt::DisplayRole)
            return m_titles[section];
        if (role == Qt::TextAlignmentRole)
            return int((section >= PassedCol::TotalCount ? Qt::AlignRight : Qt::AlignHCenter) |
                       Qt::AlignVCenter);
        return {};
    }

private:
    const PassedTable* m_rows;
    QStringList m_titles;
};

} // namespace totals
