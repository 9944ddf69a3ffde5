#include "platform/Profile.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

// The file is handled as bytes: lines are found in the raw bytes (LF, or the code unit
// 0x000A in UTF-16LE) and only the lines a call looks at are decoded. A write splices
// newly encoded lines into the original bytes, so whatever it does not change, including
// bytes that do not decode, goes back to the file exactly as it was read.

namespace {

enum class TextEncoding { Utf8, Latin1, Utf16Le };

struct Document
{
    QByteArray bytes;
    TextEncoding encoding = TextEncoding::Utf8;
    qsizetype bodyBegin = 0; // after the BOM
    qsizetype bodyEnd = 0;   // end of the whole code units; an odd UTF-16 byte lies after it
    QByteArray eol;          // the file's line ending, encoded
};

enum class LoadState { Missing, Loaded, Unreadable };

// One line: [begin, contentEnd) is its text without CR LF, `next` the start of the next line.
struct Line
{
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype next = 0;
};

enum class LineKind { Blank, Comment, Section, Entry };

// The blanks Windows trims around names and values.
bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

QString TrimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlank(text.at(first).unicode()))
        ++first;
    while (last > first && IsBlank(text.at(last - 1).unicode()))
        --last;
    return text.mid(first, last - first);
}

QString TrimTrailingBlanks(const QString& text)
{
    qsizetype last = text.size();
    while (last > 0 && IsBlank(text.at(last - 1).unicode()))
        --last;
    return text.left(last);
}

bool SameName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The well-formed UTF-8 sequences: for each range of lead bytes, how many bytes follow and
// the range of the first of them (the rest are always 0x80-0xBF). The narrowed first ranges
// rule out overlong forms, surrogates and code points above U+10FFFF.
struct Utf8Lead
{
    unsigned char first, last; // lead bytes
    int follow;
    unsigned char low, high; // the first byte that follows
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

const Utf8Lead* FindUtf8Lead(unsigned char c)
{
    for (const Utf8Lead& lead : kUtf8Leads)
        if (c >= lead.first && c <= lead.last)
            return &lead;
    return nullptr;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* data, qsizetype size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const Utf8Lead* lead = FindUtf8Lead(c);
        if (!lead || size - i - 1 < lead->follow)
            return false;
        if (p[i + 1] < lead->low || p[i + 1] > lead->high)
            return false;
        for (int k = 2; k <= lead->follow; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += lead->follow + 1;
    }
    return true;
}

class Text
{
public:
    explicit Text(const Document& doc)
        : m_doc(doc), m_data(reinterpret_cast<const unsigned char*>(doc.bytes.constData())),
          m_unit(doc.encoding == TextEncoding::Utf16Le ? 2 : 1)
    {
    }

    qsizetype UnitSize() const { return m_unit; }

    char16_t UnitAt(qsizetype offset) const
    {
        if (m_unit == 2)
            return char16_t(m_data[offset] | (m_data[offset + 1] << 8));
        return m_data[offset];
    }

    // The line that starts at `begin` (begin < bodyEnd).
    Line LineAt(qsizetype begin) const
    {
        Line line;
        line.begin = begin;
        qsizetype i = begin;
        if (m_unit == 1) {
            const void* hit = std::memchr(m_data + begin, '\n', std::size_t(m_doc.bodyEnd - begin));
            i = hit ? static_cast<const unsigned char*>(hit) - m_data : m_doc.bodyEnd;
        } else {
            while (i < m_doc.bodyEnd && UnitAt(i) != u'\n')
                i += m_unit;
        }
        if (i >= m_doc.bodyEnd) {
            line.contentEnd = m_doc.bodyEnd;
            line.next = m_doc.bodyEnd;
            return line;
        }
        line.next = i + m_unit;
        line.contentEnd = (i > begin && UnitAt(i - m_unit) == u'\r') ? i - m_unit : i;
        return line;
    }

    // What the line is, from its first non-blank character alone; all three encodings
    // write the ASCII characters that decide this as one unit of the same value.
    LineKind KindOf(const Line& line) const
    {
        for (qsizetype i = line.begin; i < line.contentEnd; i += m_unit) {
            const char16_t c = UnitAt(i);
            if (IsBlank(c))
                continue;
            if (c == u';')
                return LineKind::Comment;
            if (c == u'[')
                return LineKind::Section;
            return LineKind::Entry;
        }
        return LineKind::Blank;
    }

    QString Decode(qsizetype begin, qsizetype end) const
    {
        const char* start = reinterpret_cast<const char*>(m_data + begin);
        switch (m_doc.encoding) {
        case TextEncoding::Utf8:
            return QString::fromUtf8(start, end - begin);
        case TextEncoding::Latin1:
            return QString::fromLatin1(start, end - begin);
        case TextEncoding::Utf16Le:
            break;
        }
        QString text((end - begin) / 2, Qt::Uninitialized);
        QChar* out = text.data();
        for (qsizetype i = begin; i < end; i += 2)
            *out++ = QChar(UnitAt(i));
        return text;
    }

    QString SectionName(const Line& line) const
    {
        const QString text = TrimBlanks(Decode(line.begin, line.contentEnd));
        const qsizetype close = text.indexOf(QLatin1Char(']'), 1);
        return TrimBlanks(close < 0 ? text.mid(1) : text.mid(1, close - 1));
    }

    // The key of an entry line and the raw text after its first '=' (null without '=').
    std::pair<QString, QString> KeyAndValue(const Line& line) const
    {
        const QString text = Decode(line.begin, line.contentEnd);
        const qsizetype equal = text.indexOf(QLatin1Char('='));
        if (equal < 0)
            return {TrimBlanks(text), QString()};
        return {TrimBlanks(text.left(equal)), text.mid(equal + 1)};
    }

private:
    const Document& m_doc;
    const unsigned char* m_data;
    qsizetype m_unit;
};

// Calls visit(line, kind) for every line of the body until it returns false.
template <typename Visit>
void ForEachLine(const Document& doc, const Text& text, Visit visit)
{
    qsizetype pos = doc.bodyBegin;
    while (pos < doc.bodyEnd) {
        const Line line = text.LineAt(pos);
        if (!visit(line, text.KindOf(line)))
            return;
        pos = line.next;
    }
}

QByteArray Encode(TextEncoding encoding, const QString& text)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return text.toUtf8();
    case TextEncoding::Latin1:
        return text.toLatin1(); // what Latin-1 cannot hold becomes '?'
    case TextEncoding::Utf16Le:
        break;
    }
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

const QByteArray kUtf16Bom("\xFF\xFE", 2);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// Reads the whole file, bounded by kMaxFileSize, and works out its encoding and line ending.
LoadState Load(const QString& path, Profile::Encoding newFileEncoding, Document& doc)
{
    // A FIFO, a device, a folder or a link to nothing under the name is unreadable, never
    // waited on, and so never written either.
    QByteArray bytes;
    const platform::FileRead read = platform::ReadRegularFile(path, Profile::kMaxFileSize, &bytes);
    if (read.Missing())
        return LoadState::Missing;
    if (!read.Whole())
        return LoadState::Unreadable;

    doc.bytes = bytes;
    if (bytes.isEmpty()) {
        // An empty file has no encoding of its own yet; it gets the one for new files.
        if (newFileEncoding == Profile::Encoding::Utf16Le) {
            doc.encoding = TextEncoding::Utf16Le;
            doc.bytes = kUtf16Bom;
        }
        doc.bodyBegin = doc.bodyEnd = doc.bytes.size();
    } else if (bytes.startsWith(kUtf16Bom)) {
        doc.encoding = TextEncoding::Utf16Le;
        doc.bodyBegin = 2;
        doc.bodyEnd = doc.bodyBegin + ((bytes.size() - doc.bodyBegin) & ~qsizetype(1));
    } else {
        doc.bodyBegin = bytes.startsWith(kUtf8Bom) ? 3 : 0;
        doc.bodyEnd = bytes.size();
        doc.encoding = IsValidUtf8(bytes.constData() + doc.bodyBegin, doc.bodyEnd - doc.bodyBegin)
                           ? TextEncoding::Utf8
                           : TextEncoding::Latin1;
    }

    const Text text(doc);
    bool lf = false;
    bool crlf = false;
    for (qsizetype i = doc.bodyBegin; i < doc.bodyEnd; i += text.UnitSize()) {
        if (text.UnitAt(i) == u'\n') {
            lf = true;
            crlf = i > doc.bodyBegin && text.UnitAt(i - text.UnitSize()) == u'\r';
            break;
        }
    }
    doc.eol = Encode(doc.encoding, QString::fromLatin1(lf && !crlf ? "\n" : "\r\n"));
    return LoadState::Loaded;
}

Document NewDocument(Profile::Encoding encoding)
{
    Document doc;
    if (encoding == Profile::Encoding::Utf16Le) {
        doc.encoding = TextEncoding::Utf16Le;
        doc.bytes = kUtf16Bom;
    }
    doc.bodyBegin = doc.bodyEnd = doc.bytes.size();
    doc.eol = Encode(doc.encoding, QStringLiteral("\r\n"));
    return doc;
}

// The value as the profile functions give it: blanks trimmed, one pair of quotes removed.
QString ReadValue(const QString& raw)
{
    QString value = TrimBlanks(raw);
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

// Calls visit(line) for every entry line of the first section named `section` (only the
// first section of a name counts) until it returns false. Returns that section's header
// line, nullopt when the file has no such section.
template <typename Visit>
std::optional<Line> ForEachEntryOf(const Document& doc, const Text& text, const QString& section, Visit visit)
{
    std::optional<Line> header;
    ForEachLine(doc, text, [&](const Line& line, LineKind kind) {
        if (kind == LineKind::Section) {
            if (header)
                return false;
            if (SameName(text.SectionName(line), section))
                header = line;
            return true;
        }
        return kind != LineKind::Entry || !header || visit(line);
    });
    return header;
}

// The raw value of the key in the first section of that name; nullopt when missing.
std::optional<QString> FindValue(const QString& path, const QString& section, const QString& key)
{
    Document doc;
    if (Load(path, Profile::Encoding::Utf8, doc) != LoadState::Loaded || key.isEmpty())
        return std::nullopt;
    const Text text(doc);
    std::optional<QString> found;
    ForEachEntryOf(doc, text, section, [&](const Line& line) {
        auto [name, value] = text.KeyAndValue(line);
        if (!SameName(name, key))
            return true;
        found = value.isNull() ? QString(QLatin1String("")) : value;
        return false;
    });
    return found;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// One replacement of the byte range [begin, end).
struct Edit
{
    qsizetype begin;
    qsizetype end;
    QByteArray bytes;
};

// Applies edits given in file order and writes the result in one step.
bool Commit(const QString& path, const Document& doc, const QByteArray& original, const std::vector<Edit>& edits)
{
    if (edits.empty())
        return true;
    QByteArray out;
    out.reserve(doc.bytes.size() + 256);
    qsizetype pos = 0;
    for (const Edit& edit : edits) {
        out.append(doc.bytes.constData() + pos, edit.begin - pos);
        out.append(edit.bytes);
        pos = edit.end;
    }
    out.append(doc.bytes.constData() + pos, doc.bytes.size() - pos);
    if (out == original)
        return true;
    return platform::ReplaceFileAtomic(path, out);
}

bool EndsWithLineBreak(const Document& doc, const Text& text)
{
    return doc.bodyEnd > doc.bodyBegin && text.UnitAt(doc.bodyEnd - text.UnitSize()) == u'\n';
}

} // namespace

Profile::Profile(QString path, Encoding newFileEncoding)
    : m_path(std::move(path)), m_newFileEncoding(newFileEncoding)
{
}

QString Profile::GetProfileString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QString> raw = FindValue(m_path, TrimBlanks(section), TrimBlanks(key));
    if (!raw)
        return TrimTrailingBlanks(defaultValue);
    return ReadValue(*raw);
}

int Profile::GetProfileInt(const QString& section, const QString& key, int defaultValue) const
{
    const std::optional<QString> raw = FindValue(m_path, TrimBlanks(section), TrimBlanks(key));
    if (!raw)
        return defaultValue;
    const QString value = ReadValue(*raw);
    if (value.isEmpty())
        return defaultValue;

    qsizetype i = 0;
    bool negative = false;
    if (value.at(0) == QLatin1Char('-') || value.at(0) == QLatin1Char('+')) {
        negative = value.at(0) == QLatin1Char('-');
        ++i;
    }
    long long number = 0;
    for (; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        number = number * 10 + (c - u'0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            break; // already past the range; the rest cannot bring it back
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

namespace {

// A section name with ']' or a line break, or a key that is empty, holds '=' or a line
// break, or starts like a comment or a section, would not read back as written.
bool CanWrite(const QString& sectionName, const QString& keyName, const QString& value)
{
    if (sectionName.isEmpty() || sectionName.contains(QLatin1Char(']')) || HasLineBreak(sectionName))
        return false;
    return !keyName.isEmpty() && !keyName.contains(QLatin1Char('=')) && !keyName.startsWith(QLatin1Char(';')) &&
           !keyName.startsWith(QLatin1Char('[')) && !HasLineBreak(keyName) && !HasLineBreak(value);
}

// Where a key of a section stands in the file, as far as it is there.
struct KeyPlace
{
    std::optional<Line> header;    // first section of the name
    std::optional<Line> lastEntry; // its last key line
    std::optional<Line> keyLine;   // the key's first line in it
    QString keySpelling;           // the key as the file spells it
};

KeyPlace FindKey(const Document& doc, const Text& text, const QString& sectionName, const QString& keyName)
{
    KeyPlace place;
    place.header = ForEachEntryOf(doc, text, sectionName, [&](const Line& line) {
        place.lastEntry = line;
        if (!place.keyLine) {
            QString name = text.KeyAndValue(line).first;
            if (SameName(name, keyName)) {
                place.keyLine = line;
                place.keySpelling = name;
            }
        }
        return true;
    });
    return place;
}

// The edit that sets the key: its line rewritten in the file's spelling of the key, or a
// new line after the section's last key (and the section itself at the end when missing).
Edit SetKeyEdit(const Document& doc, const Text& text, const KeyPlace& place, const QString& sectionName,
                const QString& keyName, const QString& value)
{
    if (place.keyLine)
        return {place.keyLine->begin, place.keyLine->contentEnd,
                Encode(doc.encoding, place.keySpelling + QLatin1Char('=') + value)};
    QByteArray insert;
    qsizetype at = doc.bodyEnd;
    if (place.header)
        at = (place.lastEntry ? place.lastEntry : place.header)->next;
    if (at == doc.bodyEnd && doc.bodyEnd > doc.bodyBegin && !EndsWithLineBreak(doc, text))
        insert += doc.eol;
    if (!place.header)
        insert += Encode(doc.encoding, QLatin1Char('[') + sectionName + QLatin1Char(']')) + doc.eol;
    insert += Encode(doc.encoding, keyName + QLatin1Char('=') + value) + doc.eol;
    return {at, at, insert};
}

} // namespace

bool Profile::WriteProfileString(const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = TrimBlanks(section);
    const QString keyName = TrimBlanks(key);
    if (!CanWrite(sectionName, keyName, value))
        return false;

    Document doc;
    switch (Load(m_path, m_newFileEncoding, doc)) {
    case LoadState::Unreadable:
        return false;
    case LoadState::Missing:
        doc = NewDocument(m_newFileEncoding);
        break;
    case LoadState::Loaded:
        break;
    }
    const QByteArray original = doc.bytes;
    const Text text(doc);
    const KeyPlace place = FindKey(doc, text, sectionName, keyName);
    const QString newValue = value.isNull() ? QString(QLatin1String("")) : value;
    return Commit(m_path, doc, original, {SetKeyEdit(doc, text, place, sectionName, keyName, newValue)});
}

namespace {

// Loads the file, lets `collect` add the byte ranges to remove, and writes the rest back.
// A missing file has nothing to remove and stays missing.
template <typename Collect>
bool RemoveRanges(const QString& path, Profile::Encoding newFileEncoding, Collect collect)
{
    Document doc;
    switch (Load(path, newFileEncoding, doc)) {
    case LoadState::Missing:
        return true;
    case LoadState::Unreadable:
        return false;
    case LoadState::Loaded:
        break;
    }
    const QByteArray original = doc.bytes;
    const Text text(doc);
    std::vector<Edit> edits;
    collect(doc, text, edits);
    return Commit(path, doc, original, edits);
}

} // namespace

bool Profile::DeleteKey(const QString& section, const QString& key)
{
    const QString sectionName = TrimBlanks(section);
    const QString keyName = TrimBlanks(key);
    if (sectionName.isEmpty() || keyName.isEmpty())
        return false;
    return RemoveRanges(m_path, m_newFileEncoding, [&](const Document& doc, const Text& text, std::vector<Edit>& edits) {
        ForEachEntryOf(doc, text, sectionName, [&](const Line& line) {
            if (SameName(text.KeyAndValue(line).first, keyName))
                edits.push_back({line.begin, line.next, QByteArray()});
            return true;
        });
    });
}

bool Profile::DeleteSection(const QString& section)
{
    const QString sectionName = TrimBlanks(section);
    if (sectionName.isEmpty())
        return false;
    return RemoveRanges(m_path, m_newFileEncoding, [&](const Document& doc, const Text& text, std::vector<Edit>& edits) {
        qsizetype open = -1; // start of the section being removed
        ForEachLine(doc, text, [&](const Line& line, LineKind kind) {
            if (kind == LineKind::Section) {
                if (open >= 0)
                    edits.push_back({open, line.begin, QByteArray()});
                open = SameName(text.SectionName(line), sectionName) ? line.begin : -1;
            }
            return true;
        });
        if (open >= 0)
            edits.push_back({open, doc.bodyEnd, QByteArray()});
    });
}

QStringList Profile::GetSectionKeys(const QString& section) const
{
    const QString sectionName = TrimBlanks(section);
    Document doc;
    if (Load(m_path, m_newFileEncoding, doc) != LoadState::Loaded)
        return {};
    const Text text(doc);
    QStringList keys;
    QSet<QString> seen; // case-folded, so a file of many keys stays linear
    ForEachEntryOf(doc, text, sectionName, [&](const Line& line) {
        QString name = text.KeyAndValue(line).first;
        if (!name.isEmpty() && !seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            keys.append(name);
        }
        return true;
    });
    return keys;
}

QStringList Profile::GetSectionNames() const
{
    Document doc;
    if (Load(m_path, m_newFileEncoding, doc) != LoadState::Loaded)
        return {};
    const Text text(doc);
    QStringList names;
    QSet<QString> seen;
    ForEachLine(doc, text, [&](const Line& line, LineKind kind) {
        if (kind == LineKind::Section) {
            QString name = text.SectionName(line);
            if (!seen.contains(name.toCaseFolded())) {
                seen.insert(name.toCaseFolded());
                names.append(name);
            }
        }
        return true;
    });
    return names;
}

QString Profile::WinIniPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("win.ini"));
}
