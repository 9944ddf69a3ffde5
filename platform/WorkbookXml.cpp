/*
 * Scans XML bytes as a pull parser: each Next() call returns the next Start, End, Text or Done
 * event. The constructor turns UTF-16 input marked by a byte-order mark into UTF-8 and skips a
 * UTF-8 mark, so the cursor always walks UTF-8. Names and text are string_views into those bytes,
 * so the caller's QByteArray must outlive the scanner, and each view holds only until the cursor
 * moves on. A stack of open element names checks that end tags match and that there is exactly one
 * root. Comments and processing instructions are skipped and DOCTYPE is refused; text and
 * attribute values are decoded only when they are asked for. Every error goes to the fail
 * callback, which must not return.
 */
#include "platform/WorkbookXml.h"

#include <QStringDecoder>

#include <array>
#include <cstring>

namespace platform::workbook_detail {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ASCII letters, digits and ".-_:"; every byte of a multi-byte UTF-8 character. A table, as
// every byte of every name is looked up.
constexpr std::array<bool, 256> kNameChars = [] {
    // Bytes from 0x80 up are accepted without decoding, so a non-ASCII name passes byte by byte.
    std::array<bool, 256> table{};
    for (int u = 0; u < 256; ++u)
        table[std::size_t(u)] = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                                u == '_' || u == ':' || u == '.' || u == '-' || u >= 0x80;
    return table;
}();

bool IsNameChar(char c)
{
    return kNameChars[static_cast<unsigned char>(c)];
}

void AppendUtf8(char32_t code, std::string* out)
{
    // The caller keeps the code at or below U+10FFFF and outside surrogates. For example, U+00E9
    // becomes 0xC3 0xA9.
    if (code < 0x80) {
        out->push_back(char(code));
    } else if (code < 0x800) {
        out->push_back(char(0xC0 | (code >> 6)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(char(0xE0 | (code >> 12)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (code >> 18)));
        out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    }
}

} // namespace

XmlScanner::XmlScanner(const QByteArray& bytes, std::function<void(const QString&)> fail)
    : m_fail(std::move(fail))
{
    const QByteArray* data = &bytes;
    // FF FE marks little-endian UTF-16 and FE FF big-endian; the two mark bytes are dropped before
    // decoding.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        const QString text = decoder.decode(bytes.mid(2));
        if (decoder.hasError())
            FailWith("bad UTF-16");
        // The converted copy is kept as a member because m_p and every view point into it.
        m_converted = text.toUtf8();
        data = &m_converted;
    }
    m_p = data->constData();
    m_end = m_p + data->size();
    // Skips a UTF-8 byte-order mark; converted input no longer has one, since its mark was cut off
    // before decoding.
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
        m_p += 3;
}

void XmlScanner::FailWith(const char* why) const
{
    m_fail(QString::fromLatin1(why));
    // If the callback does return, the program aborts; every caller relies on FailWith never
    // coming back, so none of them continues past an error.
    std::abort(); // `fail` does not return
}

void XmlScanner::SkipPast(std::string_view end, const char* what)
{
    const std::string_view rest(m_p, std::size_t(m_end - m_p));
    const auto at = rest.find(end);
    if (at == std::string_view::npos)
        FailWith(what);
    // The cursor ends just past the terminator, for example past "-->" for a comment.
    m_p += at + end.size();
}

std::string_view XmlScanner::ReadName()
{
    const char* start = m_p;
    while (m_p < m_end && IsNameChar(*m_p))
        ++m_p;
    // The first character is read only when the name is not empty; a name may not start with a
    // digit, '-' or '.'.
    if (m_p == start || (*start >= '0' && *start <= '9') || *start == '-' || *start == '.')
        FailWith("a malformed name");
    return {start, std::size_t(m_p - start)};
}

// What stands at the cursor decides the scanner's next step. The character after '<' sorts
// the markup, so the common tags cost one comparison.
inline XmlScanner::Markup XmlScanner::MarkupAhead() const
{
    // An element closed by "/>" yields its End before any more input is read.
    if (m_pendingEnd)
        return Markup::PendingEnd;
    if (m_p >= m_end)
        return Markup::EndOfInput;
    if (*m_p != '<')
        return Markup::CharacterData;
    const std::ptrdiff_t left = m_end - m_p;
    // When only "<" is left, '\0' leads to StartTag, where ReadName fails on the empty name.
    switch (left >= 2 ? m_p[1] : '\0') {
    case '/':
        return Markup::EndTag;
    case '?':
        return Markup::ProcessingInstruction;
    case '!':
        if (left >= 4 && std::memcmp(m_p, "<!--", 4) == 0)
            return Markup::Comment;
        if (left >= 9 && std::memcmp(m_p, "<![CDATA[", 9) == 0)
            return Markup::CDataSection;
        // Any other "<!" is treated as a declaration and refused.
        return Markup::Declaration;
    default:
        return Markup::StartTag;
    }
}

XmlScanner::Event XmlScanner::Next()
{
    for (;;) {
        switch (MarkupAhead()) {
        case Markup::PendingEnd:
            m_pendingEnd = false;
            // The element that the self-closing tag pushed is removed here; m_name still holds its
            // name from OnStartTag.
            m_open.pop_back();
            return Event::End;
        case Markup::EndOfInput:
            return OnEndOfInput();
        case Markup::CharacterData:
            if (OnCharacterData())
                return Event::Text;
            continue; // white space outside the root element
        case Markup::ProcessingInstruction:
            m_p += 2;
            SkipPast("?>", "an unclosed processing instruction");
            continue;
        case Markup::Comment:
            m_p += 4;
            SkipPast("-->", "an unclosed comment");
            continue;
        case Markup::CDataSection:
            return OnCDataSection();
        case Markup::Declaration:
            // No break follows, because FailWith never returns.
            FailWith("a document type declaration is not supported");
        case Markup::EndTag:
            return OnEndTag();
        case Markup::StartTag:
            return OnStartTag();
        }
    }
}

XmlScanner::Event XmlScanner::OnEndOfInput() const
{
    if (!m_open.empty())
        FailWith("premature end of document");
    if (!m_sawRoot)
        FailWith("no root element");
    return Event::Done;
}

bool XmlScanner::OnCharacterData()
{
    const char* start = m_p;
    // The text runs up to the next '<' or to the end of input; its entities stay raw until Text()
    // decodes them.
    const void* lt = std::memchr(m_p, '<', std::size_t(m_end - m_p));
    m_p = lt ? static_cast<const char*>(lt) : m_end;
    m_text = {start, std::size_t(m_p - start)};
    // Outside the root only white space is allowed, and it produces no event, so Next keeps
    // looping.
    if (m_open.empty()) {
        for (char c : m_text)
            if (!IsSpace(c))
                FailWith("text outside the root element");
        return false;
    }
    m_cdata = false;
    return true;
}

XmlScanner::Event XmlScanner::OnCDataSection()
{
    if (m_open.empty())
        FailWith("character data outside the root element");
    m_p += 9;
    const char* start = m_p;
    SkipPast("]]>", "an unclosed CDATA section");
    // m_p is already past "]]>", so 3 is subtracted: "<![CDATA[ab]]>" gives "ab".
    m_text = {start, std::size_t(m_p - 3 - start)};
    m_cdata = true;
    return Event::Text;
}

XmlScanner::Event XmlScanner::OnEndTag()
{
    m_p += 2;
    const std::string_view name = ReadName();
    SkipSpace();
    if (m_p >= m_end || *m_p != '>')
        FailWith("a malformed end tag");
    ++m_p;
    if (m_open.empty() || m_open.back() != name)
        FailWith("an end tag that does not match its start tag");
    m_open.pop_back();
    m_name = name;
    return Event::End;
}

XmlScanner::Event XmlScanner::OnStartTag()
{
    ++m_p;
    // A start tag at the top level after the root has closed means a second root.
    if (m_open.empty() && m_sawRoot)
        FailWith("a second root element");
    m_name = ReadName();
    m_attributes.clear();
    for (;;) {
        // before marks where the last attribute ended, so `<a b="1"c="2">` fails, while the first
        // attribute is preceded by the space after the name.
        const char* before = m_p;
        SkipSpace();
        if (m_p >= m_end)
            FailWith("an unclosed start tag");
        if (*m_p == '>') {
            ++m_p;
            break;
        }
        if (*m_p == '/') {
            if (m_end - m_p < 2 || m_p[1] != '>')
                FailWith("a malformed start tag");
            m_p += 2;
            // For "/>", Start is returned now and End on the next call; the element is still
            // pushed below so that End can pop it.
            m_pendingEnd = true;
            break;
        }
        if (before == m_p)
            FailWith("attributes without space between them");
        ReadAttribute();
    }
    m_open.push_back(m_name);
    m_sawRoot = true;
    return Event::Start;
}

// One name="value" of a start tag, the value kept raw.
void XmlScanner::ReadAttribute()
{
    const std::string_view name = ReadName();
    SkipSpace();
    if (m_p >= m_end || *m_p != '=')
        FailWith("an attribute without a value");
    ++m_p;
    SkipSpace();
    if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
        FailWith("an unquoted attribute value");
    const char quote = *m_p++;
    // Values are short: one pass finds the closing quote and any '<' before it.
    const char* close = m_p;
    bool lessThan = false;
    // Any '<' found in the value fails below; the value itself is kept raw.
    for (; close < m_end && *close != quote; ++close)
        lessThan = lessThan || *close == '<';
    if (close == m_end)
        FailWith("an unclosed attribute value");
    if (lessThan)
        FailWith("'<' in an attribute value");
    const auto colon = name.find(':');
    const bool prefixed = colon != std::string_view::npos;
    // An attribute with the prefix "xmlns" is marked as a declaration, and Attribute never returns
    // those.
    m_attributes.push_back({Local(name), std::string_view(m_p, std::size_t(close - m_p)), prefixed,
                            prefixed && name.substr(0, colon) == "xmlns"});
    m_p = close + 1;
}

bool XmlScanner::Attribute(std::string_view local, std::string_view* raw, bool prefixed) const
{
    for (const TagAttribute& a : m_attributes) {
        // Only the stored local part and whether a prefix was present are compared; the first
        // match wins.
        if (a.prefixed == prefixed && !a.declaration && a.local == local) {
            *raw = a.value;
            return true;
        }
    }
    return false;
}

void XmlScanner::AppendDecoded(std::string_view raw, bool normaliseLineEnds, std::string* out) const
{
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        // A lone '\r' and the pair "\r\n" both become '\n'. Decoded passes false, so attribute
        // values keep theirs.
        if (c == '\r' && normaliseLineEnds) {
            out->push_back('\n');
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c != '&') {
            out->push_back(c);
            ++i;
            continue;
        }
        const auto semicolon = raw.find(';', i);
        if (semicolon == std::string_view::npos)
            FailWith("an unterminated entity reference");
        const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
        if (entity == "lt")
            out->push_back('<');
        else if (entity == "gt")
            out->push_back('>');
        else if (entity == "amp")
            out->push_back('&');
        else if (entity == "quot")
            out->push_back('"');
        else if (entity == "apos")
            out->push_back('\'');
        else if (entity.size() >= 2 && entity[0] == '#') {
            const bool hex = entity[1] == 'x';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            // At most 8 digits keeps the value within char32_t before the range check: 0xFFFFFFFF,
            // or 99999999 in decimal.
            if (digits.empty() || digits.size() > 8)
                FailWith("a malformed character reference");
            char32_t code = 0;
            for (char d : digits) {
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                if (v < 0)
                    FailWith("a malformed character reference");
                code = code * (hex ? 16 : 10) + char32_t(v);
            }
            // "&#x41;" gives "A", while "&#0;", "&#1;", surrogates and values past U+10FFFF fail;
            // tab, line feed and carriage return are allowed.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
                (code < 0x20 && code != '\t' && code != '\n' && code != '\r'))
                FailWith("a character reference to no allowed character");
            AppendUtf8(code, out);
        } else {
            FailWith("an unknown entity");
        }
        i = semicolon + 1;
    }
}

std::string XmlScanner::Decoded(std::string_view raw) const
{
    std::string out;
    // A value without '&' is copied without scanning.
    if (raw.find('&') == std::string_view::npos)
        return std::string(raw);
    out.reserve(raw.size());
    AppendDecoded(raw, false, &out);
    return out;
}

std::string XmlScanner::Text() const
{
    // CDATA text is returned as it stands, with neither entity decoding nor line-end changes.
    if (m_cdata)
        return std::string(m_text);
    std::string out;
    out.reserve(m_text.size());
    AppendDecoded(m_text, true, &out);
    return out;
}

std::string XmlScanner::ElementText()
{
    std::string out;
    // Called right after a Start event, this reads through the matching End and joins the text of
    // the element and of all its descendants.
    WalkElement(&out);
    return out;
}

void XmlScanner::SkipElement()
{
    WalkElement(nullptr);
}

void XmlScanner::WalkElement(std::string* out)
{
    // Depth starts at 1 because the element's Start has already been consumed; the loop ends on
    // its matching End.
    int depth = 1;
    while (depth > 0) {
        switch (Next()) {
        case Event::Start:
            ++depth;
            break;
        case Event::End:
            --depth;
            break;
        case Event::Text:
            if (m_cdata) {
                if (out)
                    out->append(m_text);
            } else if (m_text.find_first_of(out ? "&\r" : "&") == std::string_view::npos) {
                if (out)
                    out->append(m_text);
            } else {
                // Entities are checked even when the text is skipped.
                std::string decoded;
                AppendDecoded(m_text, true, out ? out : &decoded);
            }
            break;
        case Event::Done:
            FailWith("premature end of document");
        }
    }
}

} // namespace platform::workbook_detail
