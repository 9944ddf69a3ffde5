#include "platform/WorkbookWriterXml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace platform::workbook_writer {

namespace {

bool IsEscapeSequence(const char* p, qsizetype i, qsizetype n)
{
    return i + 6 < n && p[i + 1] == 'x' && p[i + 6] == '_' && std::isxdigit(static_cast<unsigned char>(p[i + 2])) &&
           std::isxdigit(static_cast<unsigned char>(p[i + 3])) &&
           std::isxdigit(static_cast<unsigned char>(p[i + 4])) && std::isxdigit(static_cast<unsigned char>(p[i + 5]));
}

// True when the text's first or last character is white space (QChar::isSpace), which a
// spreadsheet program drops unless the text is marked to keep it.
bool EdgeIsSpace(std::string_view utf8)
{
    if (utf8.empty())
        return false;
    const auto isSpaceAt = [&](std::size_t from, std::size_t to) {
        const auto first = static_cast<unsigned char>(utf8[from]);
        if (first < 0x80)
            return QChar::isSpace(char32_t(first));
        return QString::fromUtf8(utf8.data() + from, qsizetype(to - from)).front().isSpace();
    };
    std::size_t firstEnd = 1;
    while (firstEnd < utf8.size() && (static_cast<unsigned char>(utf8[firstEnd]) & 0xC0) == 0x80)
        ++firstEnd;
    std::size_t lastStart = utf8.size() - 1;
    while (lastStart > 0 && (static_cast<unsigned char>(utf8[lastStart]) & 0xC0) == 0x80)
        --lastStart;
    return isSpaceAt(0, firstEnd) || isSpaceAt(lastStart, utf8.size());
}

} // namespace

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void AppendEscaped(std::string* out, std::string_view text, bool attribute)
{
    // Most texts hold no byte that may need escaping: they go in at once.
    const auto mayNeed = [attribute](unsigned char c) {
        return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '_' || (attribute && c == '"');
    };
    if (std::none_of(text.begin(), text.end(), [&](char c) { return mayNeed(static_cast<unsigned char>(c)); })) {
        out->append(text);
        return;
    }
    const char* p = text.data();
    const auto n = qsizetype(text.size());
    qsizetype plain = 0; // start of the run not yet appended
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const char* replacement = nullptr;
        char hex[8];
        switch (c) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            replacement = attribute ? "&quot;" : nullptr;
            break;
        case '\t':
            replacement = attribute ? "&#9;" : nullptr;
            break;
        case '\n':
            replacement = attribute ? "&#10;" : nullptr;
            break;
        case '_':
            replacement = IsEscapeSequence(p, i, n) ? "_x005F_" : nullptr;
            break;
        default:
            if (c < 0x20) {
                std::snprintf(hex, sizeof hex, "_x%04X_", unsigned(c));
                replacement = hex;
            }
            break;
        }
        if (!replacement)
            continue;
        out->append(p + plain, std::size_t(i - plain));
        *out += replacement;
        plain = i + 1;
    }
    out->append(p + plain, std::size_t(n - plain));
}

void AppendRowStart(std::string* x, int row, const double* height, bool empty)
{
    AppendLiteral(x, "<row r=\"");
    AppendNumber(x, row);
    *x += '"';
    if (height) {
        *x += " ht=\"";
        AppendDouble(x, *height);
        *x += "\" customHeight=\"1\"";
    }
    if (empty)
        AppendLiteral(x, "/>");
    else
        *x += '>';
}

void AppendCellStart(std::string* x, int row, int column, int style)
{
    AppendLiteral(x, "<c r=\"");
    AppendReference(x, row, column);
    *x += '"';
    if (style > 0) {
        AppendLiteral(x, " s=\"");
        AppendNumber(x, style);
        *x += '"';
    }
}

void AppendTextValue(std::string* x, std::string_view utf8)
{
    AppendLiteral(x, " t=\"inlineStr\"><is><t");
    if (EdgeIsSpace(utf8))
        AppendLiteral(x, " xml:space=\"preserve\"");
    *x += '>';
    AppendEscaped(x, utf8, false);
    AppendLiteral(x, "</t></is></c>");
}

std::string Relationship(quint64 id, std::string_view type, std::string_view target)
{
    std::string x = "<Relationship Id=\"rId";
    AppendNumber(&x, qint64(id));
    x += "\" Type=\"";
    x += kRelationships;
    x += '/';
    x += type;
    x += "\" Target=\"";
    x += target;
    x += "\"/>";
    return x;
}

std::string RelationshipsHead()
{
    std::string x = kXmlDeclaration;
    x += "<Relationships xmlns=\"";
    x += kPackageRelationships;
    x += "\">";
    return x;
}

std::string Relationships(std::string_view items)
{
    return RelationshipsHead() + std::string(items) + "</Relationships>";
}

std::string Numbered(const char* before, quint64 n, const char* after)
{
    std::string x = before;
    AppendNumber(&x, qint64(n));
    x += after;
    return x;
}

} // namespace platform::workbook_writer
