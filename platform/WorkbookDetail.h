#pragma once
// What the workbook writer and the two readers share; not for use outside Workbook*.cpp.
#include "platform/WorkbookSheet.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::workbook_detail {

// The built-in number formats of the spreadsheet format: the code of id 0-49 (empty for
// General and the ids that have none), and the id of a built-in code (-1 for none).
QString BuiltinFormatCode(int id);
int BuiltinFormatId(const QString& code);

// True when a number shown with this format is a date or a time: a built-in date id, or a
// code with d, m, y, h or s outside quotes, brackets and escapes.
bool IsDateFormat(int id, const QString& code);

// The day number of a date and time given as "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS",
// "YYYY-MM-DDTHH:MM:SS" or "HH:MM:SS"; nothing when the text is none of these.
std::optional<double> DayNumber(const QString& text);

struct ReadResult
{
    std::vector<WorkbookSheet> sheets;
    int active = 0;
};

// Where the OOXML reader hands the rows of the active sheet instead of holding them (the
// sheets it returns then hold no cells). Every sheet's cells must come in ascending order;
// when they do not, the read stops with `outOfOrder` set.
struct RowStream
{
    std::function<void(int, const WorkbookRowTexts&)> take;
    bool outOfOrder = false;
};

// An OOXML workbook from the bytes of its zip file; with `stream`, its active sheet's rows go
// there.
std::optional<ReadResult> ReadOoxml(const QByteArray& bytes, QString* error, RowStream* stream = nullptr);
// The first sheet of a legacy BIFF workbook at `path`.
std::optional<ReadResult> ReadBiff(const QString& path, QString* error);

// The text CellText gives a number cell, in UTF-8, appended to `out`.
void AppendNumberText(double number, std::string* out);

// Width and height from a PNG's header; false when the bytes are no PNG.
bool PngDimensions(const QByteArray& png, int* width, int* height);

} // namespace platform::workbook_detail
