/*
 * Shows one page of SNI records in an 11-column table with fixed 34-pixel rows, no selection and
 * no vertical scrollbar. Wheel turns and resizes are not scrolled locally but emitted as signals
 * for the owner to page. Each row keeps its record number as text in column 1, and RecordNumberAt
 * reads it back for colouring, highlighting and double-clicks. Row colours live per record in
 * m_vecColor, and the highlight in m_nHighlight overrides them. Any change to either re-runs
 * ApplyColors over the rows.
 */
#include "serials/ui/ESSNListCtrl.h"

#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniFormat.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
namespace serials {

namespace {
// This is taller than the 32-pixel image cell; VisibleRowCount divides the viewport height by it.
constexpr int kRowHeight = 34;
}

CESSNListCtrl::CESSNListCtrl(QWidget* parent) : QTableWidget(parent)
{
    setColumnCount(11);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::NoSelection); // the highlight marks the chosen row
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setSectionsClickable(false);
    setIconSize(QSize(kListImageWidth, kListImageHeight));
    QFont f(QStringLiteral("consolas"));
    f.setPixelSize(16);
    setFont(f);
    // The list starts with the column set of versions other than 250.
    SetColumnsForVersion(2);
}

void CESSNListCtrl::SetColumnsForVersion(int version)
{
    const bool v250 = version == 250;
    const struct
    {
        QString title;
        int width;
    } columns[] = {
        {QString(), 0},
        {LangText(41), 110},
        {LangText(16), 120},
        {LangText(17), 100},
        {v250 ? LangText(20) : LangText(24), v250 ? 100 : 180},
        {LangText(23), 400},
        {v250 ? LangText(19) : LangText(18), v250 ? 100 : 70},
        {LangText(19), v250 ? 0 : 100},
        {LangText(20), v250 ? 0 : 80},
        {LangText(21), v250 ? 0 : 90},
        {LangText(22), v250 ? 0 : 80},
    };
    QStringList titles;
    for (int i = 0; i < 11; ++i) {
        titles << columns[i].title;
        setColumnWidth(i, columns[i].width);
        // A width of 0 hides a column: column 0 always, and columns 7 to 10 for version 250.
        setColumnHidden(i, columns[i].width == 0);
    }
    setHorizontalHeaderLabels(titles);
}

void CESSNListCtrl::AddRecordRow(int number, int version, const QByteArray& header, const QByteArray& record)
{
    const SniRecordFields f = ReadRecordFields(version, header, record);
    const int row = rowCount();
    insertRow(row);
    auto put = [&](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        setItem(row, column, item);
    };
    // Column 0 gets an item too, so ApplyColors has something to colour in every column.
    put(0, QString());
    // The number is right-aligned to nine characters; RecordNumberAt trims the padding before
    // toInt.
    put(1, QString::asprintf("%9d", number));
    put(2, f.date);
    put(3, f.time);
    put(4, f.serial);
    // For version 250, columns 7 to 10 stay hidden and get no items; its value arrives through
    // f.serial in column 4.
    if (version == 250) {
        put(6, f.noteVersion);
    } else {
        put(6, f.local);
        put(7, f.noteVersion);
        put(8, f.denomination);
        put(9, f.pocket);
        put(10, f.state);
    }
    // A version-250 record draws as a 336 x 32 bit image; the others draw at most 400 x 32. A null
    // image leaves the cell plain white.
    const QImage image = version == 250 ? RenderBitImage(record) : RenderRecordImage(version, record);
    QPixmap cell(kListImageWidth, kListImageHeight);
    cell.fill(Qt::white);
    if (!image.isNull()) {
        QPainter painter(&cell);
        // The image is left-aligned and centred vertically: a 32-pixel image goes at y 0, a
        // 16-pixel one at y 8.
        painter.drawImage(0, (kListImageHeight - image.height()) / 2, image);
    }
    auto* imageItem = new QTableWidgetItem;
    imageItem->setData(Qt::DecorationRole, cell);
    setItem(row, 5, imageItem);
    // Colours are applied at insert time, so a row added after AddColor or SetHighlight shows them
    // at once.
    ApplyColors(row);
}

void CESSNListCtrl::AddColor(int record, const QColor& text, const QColor& background)
{
    // A second entry for the same record is ignored even when its colours differ.
    for (const RowColor& c : m_vecColor)
        if (c.record == record)
            return;
    m_vecColor.push_back(RowColor{record, text, background});
    for (int row = 0; row < rowCount(); ++row)
        if (RecordNumberAt(row) == record)
            ApplyColors(row);
}

void CESSNListCtrl::ClearColors()
{
    m_vecColor.clear();
    for (int row = 0; row < rowCount(); ++row)
        ApplyColors(row);
}

void CESSNListCtrl::SetHighlight(int record)
{
    m_nHighlight = record;
    for (int row = 0; row < rowCount(); ++row)
        ApplyColors(row);
}

std::pair<QColor, QColor> CESSNListCtrl::RowColors(int record) const
{
    // The highlight wins over any row colour. Invalid colours mean the table's own palette.
    if (m_nHighlight != -1 && record == m_nHighlight)
        return {QColor(255, 255, 255), QColor(51, 153, 255)};
    for (const RowColor& c : m_vecColor)
        if (c.record == record)
            return {c.text, c.background};
    return {QColor(), QColor()};
}

void CESSNListCtrl::ApplyColors(int row)
{
    const auto [text, background] = RowColors(RecordNumberAt(row));
    for (int column = 0; column < columnCount(); ++column) {
        QTableWidgetItem* cell = item(row, column);
        if (!cell)
            continue;
        // An invalid colour resets the role to an empty QVariant, which removes a colour left by
        // an earlier highlight.
        cell->setData(Qt::ForegroundRole, text.isValid() ? QVariant(QBrush(text)) : QVariant());
        cell->setData(Qt::BackgroundRole, background.isValid() ? QVariant(QBrush(background)) : QVariant());
    }
}

void CESSNListCtrl::wheelEvent(QWheelEvent* event)
{
    // The event is always accepted, so neither the table nor a parent scrolls. Nothing is emitted
    // for an empty list or with the wheel off.
    event->accept();
    if (rowCount() == 0 || !m_bWheel)
        return;
    emit WheelNotches(event->angleDelta().y());
}

void CESSNListCtrl::resizeEvent(QResizeEvent* event)
{
    // The viewport has its new size here.
    QTableWidget::resizeEvent(event);
    // The signal is emitted only after the base class runs, so VisibleRowCount already sees the
    // new viewport height.
    emit PageRowsChanged(VisibleRowCount());
}

void CESSNListCtrl::mousePressEvent(QMouseEvent* event)
{
    QTableWidget::mousePressEvent(event);
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0) {
        // A click below the last row gives row -1 and leaves the highlight as it was. m_bClick
        // does not gate this.
        SetHighlight(RecordNumberAt(row));
    }
}

void CESSNListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableWidget::mouseDoubleClickEvent(event);
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && m_bClick)
        emit RecordDoubleClicked(RecordNumberAt(row));
}

int CESSNListCtrl::VisibleRowCount() const
{
    // The division rounds down: a 350-pixel viewport fits 10 rows, and anything under 34 pixels
    // still counts as 1.
    return std::max(1, viewport()->height() / kRowHeight);
}

int CESSNListCtrl::RecordNumberAt(int row) const
{
    const QTableWidgetItem* cell = item(row, 1);
    // A row without a number item gives 0, which no 1-based record number uses.
    return cell ? cell->text().trimmed().toInt() : 0;
}

} // namespace serials
