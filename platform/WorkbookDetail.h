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

// Writes the sheets as an OOXML package into the file at `path` (written whole, replacing
// what it held). Pictures are not written: workbooks with pictures go through libxlsxwriter.
bool WriteOoxml(const QString& path, const std::vector<WorkbookSheet>& sheets, int active, QString* error);
// The same for one sheet "Sheet1" of texts held as rows of `columns` texts.
bool WriteOoxmlTextRows(const QString& path, const std::vector<QString>& texts, int columns, QString* error);

// Shared with the streaming writer (WorkbookStream.cpp).
// A new empty file ".workbook-<hex>.tmp" in `folder` (a name that holds no "xls").
QString NewTemporaryFile(const QString& folder, QString* error);
bool SyncPath(const QString& path, QString* error);
void SyncDirectory(const QString& folder);
// Width and height from a PNG's header; false when the bytes are no PNG.
bool PngDimensions(const QByteArray& png, int* width, int* height);
// The PNG without its resolution chunk, so that it shows at its size in pixels.
QByteArray PngWithoutResolution(const QByteArray& png);
// UTF-8 text escaped for XML as the writer escapes cell texts (and attributes).
std::string EscapedXml(const QByteArray& utf8, bool attribute);
// A column width as the file stores it, padding included.
double StoredColumnWidth(double width);

} // namespace platform::workbook_detail
