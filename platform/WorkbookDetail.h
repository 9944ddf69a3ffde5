#pragma once
// What the workbook writer and the two readers share; not for use outside Workbook*.cpp.
#include "platform/Workbook.h"

#include <string>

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

// An OOXML workbook from the bytes of its zip file.
std::optional<ReadResult> ReadOoxml(const QByteArray& bytes, QString* error);
// The first sheet of a legacy BIFF workbook at `path`.
std::optional<ReadResult> ReadBiff(const QString& path, QString* error);

// Width and height from a PNG's header; false when the bytes are no PNG.
bool PngDimensions(const QByteArray& png, int* width, int* height);

} // namespace platform::workbook_detail
