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
    explicit PassedListModel(const PassedTable* rows, QObject* parent = nullptr);

    // The rows changed as a whole (a file was loaded).
    void Reset();
    // One row was appended at the end.
    void RowAppended();
    void SetTitles(const QStringList& titles);
    void SetTitle(int column, const QString& title);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const PassedTable* m_rows;
    QStringList m_titles;
};

} // namespace totals
