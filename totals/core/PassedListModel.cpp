/*
 * Shows the passed-row table it is given in Qt views without copying it: row counts and cells come
 * from the table, headers from a title list kept here. The owner must call Reset after replacing
 * the rows and RowAppended after each append so views stay in step; the model itself never changes
 * the rows.
 */
#include "totals/core/PassedListModel.h"

namespace totals {

namespace {

// Counts and values right-aligned, the other columns centred.
int Alignment(int column)
{
    // Columns from TotalCount onwards are right-aligned.
    return int((column >= PassedCol::TotalCount ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter);
}

} // namespace

PassedListModel::PassedListModel(const PassedTable* rows, QObject* parent)
    : QAbstractTableModel(parent), m_rows(rows)
{
}

void PassedListModel::Reset()
{
    beginResetModel();
    endResetModel();
}

void PassedListModel::RowAppended()
{
    // The row must already be in the table: a table grown to 5 rows announces the insertion of row
    // 4.
    const int last = int(m_rows->size()) - 1;
    beginInsertRows(QModelIndex(), last, last);
    endInsertRows();
}

void PassedListModel::SetTitles(const QStringList& titles)
{
    m_titles = titles;
    // All kPassedColumns columns are announced even when fewer titles are set; headerData gives
    // nothing for sections past the titles.
    emit headerDataChanged(Qt::Horizontal, 0, kPassedColumns - 1);
}

void PassedListModel::SetTitle(int column, const QString& title)
{
    if (column < 0 || column >= m_titles.size())
        return;
    m_titles[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int PassedListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows->size());
}

int PassedListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kPassedColumns;
}

QVariant PassedListModel::data(const QModelIndex& index, int role) const
{
    // Rows beyond the table's current size give no data, guarding against a table shrunk without
    // Reset.
    if (!index.isValid() || size_t(index.row()) >= m_rows->size())
        return {};
    if (role == Qt::DisplayRole)
        return m_rows->Cell(size_t(index.row()), index.column());
    if (role == Qt::TextAlignmentRole)
        return Alignment(index.column());
    return {};
}

QVariant PassedListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_titles.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_titles[section];
    if (role == Qt::TextAlignmentRole)
        return Alignment(section);
    return {};
}

} // namespace totals
