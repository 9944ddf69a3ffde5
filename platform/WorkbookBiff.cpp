// Legacy BIFF .xls workbooks (Excel 97 and earlier) through FreeXL: the first sheet's cell
// values. A file protected by a password (obfuscated) is unreadable.
#include "platform/WorkbookDetail.h"

#include <QFile>

#include <freexl.h>

#include <cmath>

namespace platform::workbook_detail {

namespace {

// Closes the FreeXL handle on every path; FreeXL wants a close even after a failed open.
class Handle
{
public:
    ~Handle()
    {
        if (m_handle)
            freexl_close(m_handle);
    }
    const void** out() { return &m_handle; }
    const void* get() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

} // namespace

std::optional<ReadResult> ReadBiff(const QString& path, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<ReadResult> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    Handle handle;
    int rc = freexl_open(QFile::encodeName(path).constData(), handle.out());
    if (rc != FREEXL_OK)
        return fail(QStringLiteral("legacy workbook: FreeXL error %1").arg(rc));
    unsigned int password = 0;
    if (freexl_get_info(handle.get(), FREEXL_BIFF_PASSWORD, &password) != FREEXL_OK ||
        password == FREEXL_BIFF_OBFUSCATED)
        return fail(QStringLiteral("legacy workbook: protected by a password"));
    if (freexl_select_active_worksheet(handle.get(), 0) != FREEXL_OK)
        return fail(QStringLiteral("legacy workbook: no worksheet"));

    WorkbookSheet sheet;
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle.get(), 0, &name) == FREEXL_OK && name)
        sheet.name = QString::fromUtf8(name);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle.get(), &rows, &columns) != FREEXL_OK)
        return fail(QStringLiteral("legacy workbook: no sheet dimensions"));
    if (rows > unsigned(Workbook::MaxRows) || columns > Workbook::MaxColumns)
        return fail(QStringLiteral("legacy workbook: %1 rows, %2 columns").arg(rows).arg(columns));

    qint64 count = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            if (freexl_get_cell_value(handle.get(), r, c, &value) != FREEXL_OK)
                return fail(QStringLiteral("legacy workbook: cell %1, %2 unreadable").arg(r + 1).arg(c + 1));
            WorkbookCell cell;
            switch (value.type) {
            case FREEXL_CELL_INT:
                cell.kind = WorkbookCell::Kind::Number;
                cell.number = value.value.int_value;
                break;
            case FREEXL_CELL_DOUBLE:
                if (!std::isfinite(value.value.double_value))
                    return fail(
                        QStringLiteral("legacy workbook: cell %1, %2 is no number").arg(r + 1).arg(c + 1));
                cell.kind = WorkbookCell::Kind::Number;
                cell.number = value.value.double_value;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.text = QString::fromUtf8(value.value.text_value ? value.value.text_value : "");
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: {
                // FreeXL gives dates as texts; they become day numbers again, with a format
                // that shows them the same way.
                cell.kind = WorkbookCell::Kind::Date;
                cell.text = QString::fromUtf8(value.value.text_value ? value.value.text_value : "");
                cell.number = DayNumber(cell.text).value_or(0);
                cell.numberFormat = value.type == FREEXL_CELL_DATE ? QStringLiteral("yyyy-mm-dd")
                                    : value.type == FREEXL_CELL_DATETIME
                                        ? QStringLiteral("yyyy-mm-dd hh:mm:ss")
                                        : QStringLiteral("hh:mm:ss");
                break;
            }
            default:
                continue; // empty
            }
            if (++count > Workbook::MaxCells)
                return fail(QStringLiteral("more than %1 cells").arg(Workbook::MaxCells));
            sheet.cells.emplace(std::pair{int(r + 1), int(c + 1)}, std::move(cell));
        }
    }

    ReadResult result;
    result.sheets.push_back(std::move(sheet));
    return result;
}

} // namespace platform::workbook_detail
