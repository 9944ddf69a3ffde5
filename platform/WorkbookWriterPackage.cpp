// The workbook writer's package: the sheets one after another under names the spreadsheet
// programs take, the first failure kept, and at the end the workbook part, its
// relationships, the styles and the content types around the sheets already written.
#include "platform/WorkbookWriterImpl.h"
#include "platform/WorkbookWriterXml.h"

#include <QList>

#include <algorithm>
#include <cerrno>

namespace platform::workbook_writer {

namespace {

// Why the spreadsheet programs would refuse this sheet name; empty when they take it.
QString SheetNameProblem(const QString& name)
{
    // Length is counted in code points through toUcs4, so a character outside the Basic
    // Multilingual Plane counts once: 31 emoji pass here, while QString::size() would count 62.
    const qsizetype length = name.toUcs4().size();
    if (length == 0 || length > 31)
        return QStringLiteral("the sheet name \"%1\" is not 1 to 31 characters long").arg(name);
    for (const QChar c : name) {
        if (QStringLiteral("[]:*?/\\").contains(c))
            return QStringLiteral("the sheet name \"%1\" holds one of []:*?/\\").arg(name);
    }
    // An apostrophe inside the name is allowed; only the first and last characters are checked.
    if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        return QStringLiteral("the sheet name \"%1\" starts or ends with an apostrophe").arg(name);
    return {};
}

} // namespace

BookWriter::BookWriter(const QString& path) : m_zip(path) {}

void BookWriter::Fail(const QString& why)
{
    // Only the first failure is kept, so the message reported at the end names the cause and not a
    // later effect of it.
    if (m_error.isEmpty())
        m_error = why;
}

bool BookWriter::FailFolder(int error)
{
    // An error number of 0 is replaced by EIO so that the message never reads as a success.
    Fail(QStringLiteral("%1: %2").arg(m_zip.Folder(), SystemError(error ? error : EIO)));
    return false;
}

bool BookWriter::ZipFailed()
{
    // Always returns false, so it can end a chain such as `a && b || ZipFailed()` and become that
    // chain's result.
    Fail(m_zip.ErrorString());
    return false;
}

BookWriter::Sheet* BookWriter::Current()
{
    if (!Start())
        return nullptr;
    // A sheet named "Sheet1" is made only when no sheet has been begun. Once any name is recorded
    // none is added, so after the last sheet has been written this returns null.
    if (!m_sheet && m_sheetNames.empty())
        BeginSheet(QStringLiteral("Sheet1"));
    // Any recorded failure gives null, so every writing call that goes through here stops at once.
    return m_error.isEmpty() ? m_sheet.get() : nullptr;
}

bool BookWriter::BeginSheet(const QString& name)
{
    if (!Start())
        return false;
    const QString problem = SheetNameProblem(name);
    if (!problem.isEmpty()) {
        Fail(problem);
        return false;
    }
    // Names are compared in lower case, so "Data" and "data" clash. The name is recorded before
    // the previous sheet is written.
    if (!m_usedNames.insert(name.toLower()).second) {
        Fail(QStringLiteral("the sheet name \"%1\" is used twice").arg(name));
        return false;
    }
    // The open sheet is written out before the new one is counted, so its index and part name stay
    // its own.
    if (m_sheet && !EndSheet())
        return false;
    m_sheetNames.push_back(name);
    m_sheet = std::make_unique<Sheet>();
    // The index is 1-based and follows the order of BeginSheet: the third sheet gets 3 and later
    // becomes xl/worksheets/sheet3.xml.
    m_sheet->index = int(m_sheetNames.size());
    // Opens three spools, for the cells, the drawing and the drawing's relationships; if any
    // fails, the zip's error is recorded.
    return (m_zip.OpenSpool(m_sheet->cells) && m_zip.OpenSpool(m_sheet->drawing) &&
            m_zip.OpenSpool(m_sheet->drawingRels)) ||
           ZipFailed();
}

void BookWriter::SetActiveSheet(int index)
{
    // Negative indexes become 0; an index past the last sheet is reset in WritePackage, once the
    // sheet count is final.
    m_active = std::max(index, 0);
}

std::string BookWriter::ContentTypes() const
{
    std::string x = kXmlDeclaration;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // The png default is declared only when m_media is above 0.
    if (m_media > 0)
        x += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    x += "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    // One override per sheet, numbered from 1 in the same way as the names used by EndSheet and
    // WorkbookRelationships.
    for (std::size_t i = 1; i <= m_sheetNames.size(); ++i)
        x += Numbered("<Override PartName=\"/xl/worksheets/sheet", i,
                      ".xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
    x += "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    for (quint64 d = 1; d <= m_drawingCount; ++d)
        x += Numbered("<Override PartName=\"/xl/drawings/drawing", d,
                      ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>");
    x += "</Types>";
    return x;
}

std::string BookWriter::WorkbookPart() const
{
    std::string x = kXmlDeclaration;
    x += "<workbook xmlns=\"";
    x += kMain;
    x += "\" xmlns:r=\"";
    x += kRelationships;
    x += "\"><workbookPr/><bookViews><workbookView activeTab=\"";
    // activeTab is 0-based, as m_active is, while the sheet numbers below start at 1.
    AppendNumber(&x, m_active);
    x += "\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < m_sheetNames.size(); ++i) {
        x += "<sheet name=\"";
        // The name is escaped as an attribute, so quotes, tabs and line feeds in it become
        // references.
        AppendEscaped(&x, m_sheetNames[i].toUtf8().toStdString(), true);
        // Both sheetId and r:id are i + 1, which matches WorkbookRelationships, where worksheet n
        // has the id rIdn.
        x += Numbered("\" sheetId=\"", i + 1, "\"");
        x += Numbered(" r:id=\"rId", i + 1, "\"/>");
    }
    x += "</sheets></workbook>";
    return x;
}

std::string BookWriter::WorkbookRelationships() const
{
    std::string items;
    for (std::size_t i = 1; i <= m_sheetNames.size(); ++i)
        items += Relationship(i, "worksheet", Numbered("worksheets/sheet", i, ".xml"));
    // Styles take the id after the last sheet: with 3 sheets, rId4.
    items += Relationship(m_sheetNames.size() + 1, "styles", "styles.xml");
    return Relationships(items);
}

bool BookWriter::WritePackage()
{
    // Current comes first so that an empty workbook still gets "Sheet1"; EndSheet then writes
    // whichever sheet is open.
    if (!Current() || !EndSheet())
        return false;
    // A tab past the last sheet falls back to the first sheet.
    if (std::size_t(m_active) >= m_sheetNames.size())
        m_active = 0;
    // The parts are added in this order, and the first failure stops the chain and records the
    // zip's error; m_zip.Finish() runs only after all of them succeed.
    return (m_zip.AddDeflated("xl/workbook.xml", WorkbookPart()) &&
            m_zip.AddDeflated("xl/_rels/workbook.xml.rels", WorkbookRelationships()) &&
            m_zip.AddDeflated("xl/styles.xml", Styles()) &&
            m_zip.AddDeflated("_rels/.rels", Relationships(Relationship(1, "officeDocument", "xl/workbook.xml"))) &&
            m_zip.AddDeflated("[Content_Types].xml", ContentTypes()) && m_zip.Finish()) ||
           ZipFailed();
}

bool BookWriter::Finish()
{
    // A second call writes nothing more and repeats the earlier outcome.
    if (m_finished)
        return m_error.isEmpty();
    // An earlier failure, or one while writing, ends in m_zip.Discard() and false; m_finished
    // stays unset in that case.
    if (!Start() || !m_error.isEmpty() || !WritePackage()) {
        m_zip.Discard();
        return false;
    }
    m_finished = true;
    return true;
}

} // namespace platform::workbook_writer
