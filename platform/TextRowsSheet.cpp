// The rows of a TextRowsSheet wait in the workbook writer's own form: rendered as sheet cells
// and compressed, in an unnamed file of the temporary folder (WorkbookWriter::Rows). A
// workbook is made by writing the rows before, copying those rows in, and writing the rows
// after.
#include "platform/TextRowsSheet.h"

#include "platform/Workbook.h"
#include "platform/WorkbookWriter.h"

#include <QDir>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

namespace {

// The longest text a cell holds, in bytes of UTF-8.
constexpr qsizetype kMaxTextBytes = 32767;

} // namespace

struct TextRowsSheet::Data
{
    WorkbookWriter::Rows rows{QDir::tempPath()};
    int firstRow = 0;
    int lastRow = 0;
    QString error;
};

TextRowsSheet::TextRowsSheet() : d(std::make_unique<Data>())
{
    d->error = d->rows.ErrorString();
}

TextRowsSheet::~TextRowsSheet() = default;

bool TextRowsSheet::AddRow(int row, const QString* texts, int count)
{
    std::vector<QByteArray> utf8;
    utf8.reserve(std::size_t(std::max(count, 0)));
    std::vector<std::string_view> views;
    views.reserve(std::size_t(std::max(count, 0)));
    for (int c = 0; c < count; ++c) {
        utf8.push_back(texts[c].toUtf8());
        views.emplace_back(utf8.back().constData(), std::size_t(utf8.back().size()));
    }
    return AddRow(row, views.data(), count);
}

bool TextRowsSheet::AddRow(int row, const std::string_view* texts, int count)
{
    if (!d->error.isEmpty())
        return false;
    if (row <= d->lastRow || row > Workbook::MaxRows || count > Workbook::MaxColumns) {
        d->error = QStringLiteral("row %1 of %2 texts is out of order or outside the sheet").arg(row).arg(count);
        return false;
    }
    quint32 cells = 0;
    for (int c = 0; c < count; ++c) {
        if (qsizetype(texts[c].size()) > kMaxTextBytes) {
            d->error = QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes")
                           .arg(row)
                           .arg(c + 1)
                           .arg(kMaxTextBytes);
            return false;
        }
        cells += texts[c].empty() ? 0 : 1;
    }
    if (cells == 0)
        return true; // a row of empty texts is left out
    for (int c = 0; c < count; ++c) {
        if (!texts[c].empty())
            d->rows.SetCellUtf8(row, c + 1, texts[c]);
    }
    if (d->firstRow == 0)
        d->firstRow = row;
    d->lastRow = row;
    d->error = d->rows.ErrorString();
    return d->error.isEmpty();
}

int TextRowsSheet::LastRow() const
{
    return d->lastRow;
}

QString TextRowsSheet::ErrorString() const
{
    return d->error;
}

bool TextRowsSheet::WriteWorkbook(const QString& path, const Rows& before, const Rows& after, QString* error,
                                  QString* publishedAsNew)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    if (!d->error.isEmpty())
        return fail(d->error);
    // The rows of a list in their place: those before above the first added row, those after
    // below the last.
    const auto rowsInPlace = [&](const Rows& list, bool above, QString* why) {
        for (const auto& [row, texts] : list) {
            if (row < 1 || row > Workbook::MaxRows ||
                (above ? (d->firstRow > 0 && row >= d->firstRow) : row <= d->lastRow)) {
                *why = QStringLiteral("row %1 is out of order").arg(row);
                return false;
            }
        }
        return true;
    };
    QString why;
    if (!rowsInPlace(before, true, &why) || !rowsInPlace(after, false, &why))
        return fail(why);
    WorkbookWriter writer(path);
    if (publishedAsNew)
        writer.SetNewName(NewName::Numbered);
    const auto write = [&](const Rows& list) {
        for (const auto& [row, texts] : list) {
            for (int c = 0; c < int(texts.size()); ++c) {
                if (!texts[c].isEmpty())
                    writer.SetCell(row, c + 1, texts[c]);
            }
        }
    };
    write(before);
    writer.AddRows(d->rows);
    write(after);
    if (!writer.Finish())
        return fail(writer.ErrorString());
    if (publishedAsNew)
        *publishedAsNew = writer.PublishedPath();
    return true;
}

} // namespace platform
