// The workbook writer's calls, handed to its inside (WorkbookWriterImpl.h), which writes the
// sheets, drawings and styles of the package.
#include "platform/WorkbookWriter.h"

#include "platform/WorkbookWriterImpl.h"

namespace platform {

// Every Rows call is handed to the RowsWriter made here, which spools the rendered rows into an
// unnamed file in `folder`.
WorkbookWriter::Rows::Rows(const QString& folder) : d(std::make_unique<workbook_writer::RowsWriter>(folder)) {}

WorkbookWriter::Rows::~Rows() = default;

void WorkbookWriter::Rows::SetCellUtf8(int row, int column, std::string_view text)
{
    d->SetCell(row, column, text);
}

int WorkbookWriter::Rows::FirstRow() const
{
    return d->FirstRow();
}

int WorkbookWriter::Rows::LastRow() const
{
    return d->LastRow();
}

QString WorkbookWriter::Rows::ErrorString() const
{
    return d->ErrorString();
}

bool WorkbookWriter::Rows::Failed() const
{
    // The rows count as failed exactly when their writer has kept an error text; there is no
    // separate flag.
    return !d->ErrorString().isEmpty();
}

WorkbookWriter::WorkbookWriter(const QString& path) : d(std::make_unique<workbook_writer::BookWriter>(path)) {}

WorkbookWriter::~WorkbookWriter() = default; // the zip removes an unfinished package

void WorkbookWriter::AddSheet(const QString& name)
{
    d->BeginSheet(name);
}

void WorkbookWriter::SetActiveSheet(int index)
{
    d->SetActiveSheet(index);
}

void WorkbookWriter::SetColumnWidth(int column, double width)
{
    d->SetColumnWidth(column, width);
}

void WorkbookWriter::SetColumnFormat(int column, const QString& format)
{
    d->SetColumnFormat(column, format);
}

void WorkbookWriter::SetRowHeight(int row, double height)
{
    d->SetRowHeight(row, height);
}

void WorkbookWriter::SetCell(int row, int column, const QString& text)
{
    // The UTF-8 copy lives to the end of this method, so the view made from it stays valid for the
    // whole TextCell call.
    const QByteArray utf8 = text.toUtf8();
    // An empty format means the cell takes its column's format, or General when the column has
    // none.
    d->TextCell(row, column, {utf8.constData(), std::size_t(utf8.size())}, QString());
}

void WorkbookWriter::SetCellUtf8(int row, int column, std::string_view text)
{
    d->TextCell(row, column, text, QString());
}

void WorkbookWriter::SetNumber(int row, int column, double value)
{
    // False marks a plain number rather than a boolean; the empty format again defers to the
    // column.
    d->NumberCell(row, column, value, false, QString());
}

void WorkbookWriter::SetValue(int row, int column, const WorkbookCell& cell)
{
    // Error cells are written as their text, like Text cells. Number and Date both become number
    // cells, so a date is shown as a date only by the format it carries.
    switch (cell.kind) {
    case WorkbookCell::Kind::Text:
    case WorkbookCell::Kind::Error: {
        const QByteArray utf8 = cell.text.toUtf8();
        d->TextCell(row, column, {utf8.constData(), std::size_t(utf8.size())}, cell.numberFormat);
        return;
    }
    case WorkbookCell::Kind::Number:
    case WorkbookCell::Kind::Date:
        d->NumberCell(row, column, cell.number, false, cell.numberFormat);
        return;
    case WorkbookCell::Kind::Bool:
        // A Bool goes in as its number with the boolean flag set, so NumberCell writes it as a
        // boolean cell.
        d->NumberCell(row, column, cell.number, true, cell.numberFormat);
        return;
    }
}

void WorkbookWriter::AddRows(Rows& rows)
{
    // The Rows' inner writer is reached through its friend access; `rows` must stay alive until
    // Finish().
    d->AddRows(*rows.d);
}

void WorkbookWriter::InsertPicture(int row, int column, const QByteArray& png)
{
    d->InsertPicture(row, column, png);
}

void WorkbookWriter::SetNewName(NewName how, int* nextHint)
{
    // Naming is handed to the zip, which publishes the finished file and so decides whether a name
    // is free.
    d->Zip().SetNewName(how, nextHint);
}

QString WorkbookWriter::PublishedPath() const
{
    return d->Zip().PublishedPath();
}

bool WorkbookWriter::NameTaken() const
{
    return d->Zip().NameTaken();
}

bool WorkbookWriter::Finish()
{
    return d->Finish();
}

QString WorkbookWriter::ErrorString() const
{
    return d->ErrorString();
}

bool WorkbookWriter::Failed() const
{
    return !d->ErrorString().isEmpty();
}

} // namespace platform
