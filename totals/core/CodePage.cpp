/*
 * Converts text to and from the bytes of one configured code page. The constructor settles once
 * whether the page is UTF-8: an empty name, "utf-8", "utf8", "65001", or any name iconv cannot
 * open. Encode and Decode then either use Qt's UTF-8 directly or go through Convert with the
 * stored name. Every iconv conversion passes through UTF-8 on one side.
 */
#include "totals/core/CodePage.h"

#include <iconv.h>

#include <cerrno>

namespace totals {

namespace {

// Converts all of `in` from `from` to `to`; characters that cannot be converted are
// skipped, so a damaged byte never ends the rest of the line.
QByteArray Convert(const QByteArray& in, const char* to, const char* from)
{
    // If iconv cannot open this pair, the input is returned unchanged.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return in;
    QByteArray out;
    // Room for four bytes out per byte in; an E2BIG error below doubles the buffer instead.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = size_t(in.size());
    char* dst = out.data();
    size_t dstLeft = size_t(out.size());
    while (srcLeft > 0) {
        // A return other than -1 means the remaining input was converted.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            // The offset is kept because the resize may move the buffer's data.
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = size_t(out.size() - used);
            continue;
        }
        // EILSEQ or EINVAL: drop one byte and go on.
        ++src;
        --srcLeft;
    }
    // The call with no input writes any closing shift sequence the target needs.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.resize(dst - out.data());
    iconv_close(cd);
    return out;
}

bool IsUtf8Name(const QString& name)
{
    const QString n = name.trimmed().toLower();
    return n.isEmpty() || n == QLatin1String("utf-8") || n == QLatin1String("utf8") ||
           n == QLatin1String("65001");
}

} // namespace

CodePage::CodePage(const QString& name) : m_name(name.trimmed())
{
    m_utf8 = IsUtf8Name(m_name);
    if (!m_utf8) {
        // Opening a converter only probes whether iconv knows the name.
        iconv_t cd = iconv_open("UTF-8", m_name.toLatin1().constData());
        if (cd == reinterpret_cast<iconv_t>(-1))
            m_utf8 = true;
        else
            iconv_close(cd);
    }
    // The name is normalised, so Name() reports "UTF-8" for every fallback.
    if (m_utf8)
        m_name = QStringLiteral("UTF-8");
}

QByteArray CodePage::Encode(const QString& text) const
{
    if (m_utf8)
        return text.toUtf8();
    return Convert(text.toUtf8(), m_name.toLatin1().constData(), "UTF-8");
}

QString CodePage::Decode(const QByteArray& bytes) const
{
    if (m_utf8)
        return QString::fromUtf8(bytes);
    return QString::fromUtf8(Convert(bytes, "UTF-8", m_name.toLatin1().constData()));
}

} // namespace totals
