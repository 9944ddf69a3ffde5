/*
 * Builds the XML pieces that the workbook writer puts together: escaped text, relationship items
 * and whole relationships parts, numbered part names, and system error messages. AppendEscaped
 * first scans for any byte that could need escaping and, when there is none, appends the text
 * whole. Otherwise it copies the plain runs between replacements in one pass. Relationship,
 * Relationships and Numbered return new strings, which callers join into parts.
 */
#include "platform/WorkbookWriterXml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace platform::workbook_writer {

namespace {

bool IsEscapeSequence(const char* p, qsizetype i, qsizetype n)
{
    // Matches "_x" followed by four hex digits and "_", as in "_x0041_"; the check i + 6 < n keeps
    // p[i + 6] inside the text.
    return i + 6 < n && p[i + 1] == 'x' && p[i + 6] == '_' && std::isxdigit(static_cast<unsigned char>(p[i + 2])) &&
           std::isxdigit(static_cast<unsigned char>(p[i + 3])) &&
           std::isxdigit(static_cast<unsigned char>(p[i + 4])) && std::isxdigit(static_cast<unsigned char>(p[i + 5]));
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
        // '_' counts as a candidate only because it may begin such a sequence; the loop below
        // decides.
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
            // In an attribute value, a raw tab or line feed would read back as a space, so both
            // become character references.
            replacement = attribute ? "&#9;" : nullptr;
            break;
        case '\n':
            replacement = attribute ? "&#10;" : nullptr;
            break;
        case '_':
            // An existing "_x0041_" becomes "_x005F_x0041_", so a reader decodes it back to the
            // literal text instead of to "A".
            replacement = IsEscapeSequence(p, i, n) ? "_x005F_" : nullptr;
            break;
        default:
            if (c < 0x20) {
                // Byte 0x01 becomes "_x0001_" and a carriage return becomes "_x000D_"; the buffer
                // of 8 holds the 7 characters and the terminator.
                std::snprintf(hex, sizeof hex, "_x%04X_", unsigned(c));
                replacement = hex;
            }
            break;
        }
        if (!replacement)
            continue;
        // The run of plain bytes since the last replacement goes in before the replacement.
        out->append(p + plain, std::size_t(i - plain));
        *out += replacement;
        plain = i + 1;
    }
    // Appends the plain bytes after the last replacement, which is all of the text when nothing
    // was replaced.
    out->append(p + plain, std::size_t(n - plain));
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
