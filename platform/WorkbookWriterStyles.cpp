// The workbook writer's styles: one cell format for each number format used (a column's or a
// cell's own), built-in formats by their id and the others numbered from the first free id,
// and the styles part that lists them.
#include "platform/WorkbookDetail.h"
#include "platform/WorkbookWriterImpl.h"
#include "platform/WorkbookWriterXml.h"

#include <algorithm>

namespace platform::workbook_writer {

namespace {

// The first id of a number format that is not built in.
constexpr int kFirstCustomFormat = 164;

} // namespace

void BookWriter::SetColumnFormat(int column, const QString& format)
{
    Sheet* s = Current();
    if (!s)
        return;
    if (column < 1 || column > WorkbookLimits::MaxColumns || s->row > 0) {
        Fail(QStringLiteral("column %1: format set out of order or outside the sheet").arg(column));
        return;
    }
    if (format.isEmpty())
        s->columnStyles.erase(column);
    else
        s->columnStyles[column] = StyleIndex(format);
}

int BookWriter::StyleIndex(const QString& code)
{
    auto it = m_styleOf.find(code);
    if (it == m_styleOf.end()) {
        int id = workbook_detail::BuiltinFormatId(code);
        if (id <= 0)
            id = kFirstCustomFormat + m_customFormats++;
        m_styleFormatIds.push_back(id);
        it = m_styleOf.emplace(code, int(m_styleFormatIds.size())).first;
    }
    return it->second;
}

std::string BookWriter::Styles() const
{
    std::string x = kXmlDeclaration;
    x += "<styleSheet xmlns=\"";
    x += kMain;
    x += "\">";
    std::vector<std::pair<int, QString>> custom;
    for (const auto& [code, index] : m_styleOf) {
        const int id = m_styleFormatIds[std::size_t(index - 1)];
        if (id >= kFirstCustomFormat)
            custom.emplace_back(id, code);
    }
    if (!custom.empty()) {
        std::sort(custom.begin(), custom.end());
        x += "<numFmts count=\"";
        AppendNumber(&x, qint64(custom.size()));
        x += "\">";
        for (const auto& [id, code] : custom) {
            x += "<numFmt numFmtId=\"";
            AppendNumber(&x, id);
            x += "\" formatCode=\"";
            AppendEscaped(&x, code.toUtf8().toStdString(), true);
            x += "\"/>";
        }
        x += "</numFmts>";
    }
    // No theme part is written, so the font names no theme colour or scheme.
    x += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "</cellStyleXfs><cellXfs count=\"";
    AppendNumber(&x, qint64(m_styleFormatIds.size()) + 1);
    x += "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    for (const int id : m_styleFormatIds) {
        x += "<xf numFmtId=\"";
        AppendNumber(&x, id);
        x += "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
    }
    x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
         "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
    return x;
}

} // namespace platform::workbook_writer
