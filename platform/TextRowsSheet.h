#pragma once
// A worksheet of texts written row by row: each row is rendered and compressed as it is added,
// into an unnamed file of the system's temporary folder (WorkbookWriter::Rows), so a sheet of
// any length (every row of a day's reports) costs no memory for its rows, and a workbook can be
// made from it (more than once) with a few rows of its own before and after: the workbook
// writer copies the rows in between them.
#include <QString>
#include <QStringList>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class TextRowsSheet
{
public:
    // The rows' file has no name and goes with the sheet.
    TextRowsSheet();
    ~TextRowsSheet();
    TextRowsSheet(const TextRowsSheet&) = delete;
    TextRowsSheet& operator=(const TextRowsSheet&) = delete;

    // Appends the texts as row `row` (1-based, above every row added before), from column 1;
    // an empty text leaves its cell empty, a row of empty texts is left out. False (and every
    // later write fails) when the row cannot be taken; ErrorString() says why.
    bool AddRow(int row, const QString* texts, int count);
    bool AddRow(int row, const QStringList& texts) { return AddRow(row, texts.constData(), int(texts.size())); }
    // The same with the texts in UTF-8, as QString::toUtf8 gives them.
    bool AddRow(int row, const std::string_view* texts, int count);
    // The last row added, 0 for none.
    int LastRow() const;

    using Rows = std::vector<std::pair<int, QStringList>>; // (row, texts)
    // Writes a workbook of one worksheet "Sheet1" and replaces the file at `path` with it:
    // the rows `before` (each above the first added row), the added rows, then the rows
    // `after` (each below the last added row). With `publishedAsNew` it never replaces a file:
    // the workbook takes the name `path`, else the first free numbered one, which
    // `publishedAsNew` then holds.
    bool WriteWorkbook(const QString& path, const Rows& before, const Rows& after, QString* error,
                       QString* publishedAsNew = nullptr);

    QString ErrorString() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace platform
