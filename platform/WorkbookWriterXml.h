#pragma once
// The XML text the workbook writer's parts are made of: numbers, cell references, escaped
// texts, relationships. Everything appends to a std::string
// that the caller hands on to a spool or an entry. Not for use outside WorkbookWriter*.cpp.
#include <QString>
#include <QtGlobal>

#include <charconv>
#include <string>
#include <string_view>

namespace platform::workbook_writer {

inline constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char kRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr char kPackageRelationships[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// The longest text a cell holds, in bytes of UTF-8, as the spreadsheet programs take it.
constexpr qsizetype kMaxTextBytes = 32767;

// The text of a system error number.
QString SystemError(int error);

inline void AppendNumber(std::string* out, qint64 n)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    out->append(buffer, std::size_t(end - buffer));
}

inline void AppendDouble(std::string* out, double x)
{
    // The shortest text that reads back as the same number.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    out->append(buffer, std::size_t(end - buffer));
}

// "AQ5" for row 5, column 43.
inline void AppendReference(std::string* out, int row, int column)
{
    char letters[4];
    int n = 0;
    while (column > 0) {
        letters[n++] = char('A' + (column - 1) % 26);
        column = (column - 1) / 26;
    }
    char reference[24];
    int k = 0;
    while (n > 0)
        reference[k++] = letters[--n];
    const auto made = std::to_chars(reference + k, reference + sizeof reference, row);
    out->append(reference, std::size_t(made.ptr - reference));
}

// A literal appended without measuring it at run time.
template <std::size_t N>
void AppendLiteral(std::string* out, const char (&text)[N])
{
    out->append(text, N - 1);
}

// UTF-8 text escaped for XML. Characters that XML 1.0 cannot carry (control characters but
// tab and line feed; a carriage return would come back as a line feed) are written as
// _xHHHH_, and a text that already holds such a sequence gets its underscore escaped, so
// both read back as they were. In an attribute, quotes and white space are escaped as well.
void AppendEscaped(std::string* out, std::string_view text, bool attribute);

// A relationship of `type` (a name under the office document's relationships) to `target`.
std::string Relationship(quint64 id, std::string_view type, std::string_view target);
// A relationships part up to its first item, and one whole around `items`.
std::string RelationshipsHead();
std::string Relationships(std::string_view items);
// `before`, the number, `after`: a part's name or an item with its number.
std::string Numbered(const char* before, quint64 n, const char* after);

} // namespace platform::workbook_writer
