#pragma once
// libxlsxwriter as the workbook benchmarks' peer: its constant-memory mode, which writes each
// row as it comes (texts inline in their cells, as ours are) and keeps no cells. Built in when
// its development package is installed (`WITH_BENCH_PEERS=1 scripts/install-deps`); the
// programs do not use it.
#ifdef BENCH_WITH_XLSXWRITER
#include <QByteArray>
#include <QStringList>

#include <xlsxwriter.h>

namespace benchcommon {

class XlsxPeer
{
public:
    // A workbook at `path` with one worksheet, its temporary files in `folder`.
    XlsxPeer(const QString& path, const QString& folder) : m_tmpdir(folder.toUtf8())
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmpdir.data();
        m_book = workbook_new_opt(path.toUtf8().constData(), &options);
        if (!m_book)
            return;
        m_sheet = workbook_add_worksheet(m_book, nullptr);
        m_text = workbook_add_format(m_book);
        format_set_num_format_index(m_text, 49);
    }
    ~XlsxPeer() { Close(); }
    XlsxPeer(const XlsxPeer&) = delete;
    XlsxPeer& operator=(const XlsxPeer&) = delete;

    bool Ok() const { return m_book && m_sheet; }
    lxw_worksheet* Sheet() const { return m_sheet; }
    lxw_format* TextFormat() const { return m_text; }

    // Row `row` (from 1) of texts from column 1; empty texts leave their cells empty, and the
    // texts of column `textColumn` (from 1) carry the text format.
    void Row(int row, const QStringList& texts, int textColumn = 0)
    {
        for (int c = 0; c < texts.size(); ++c) {
            if (!texts[c].isEmpty())
                worksheet_write_string(m_sheet, lxw_row_t(row - 1), lxw_col_t(c), texts[c].toUtf8().constData(),
                                       c + 1 == textColumn ? m_text : nullptr);
        }
    }

    // Writes the package; false when it failed.
    bool Close()
    {
        if (!m_book)
            return false;
        const bool ok = workbook_close(m_book) == LXW_NO_ERROR;
        m_book = nullptr;
        return ok;
    }

private:
    QByteArray m_tmpdir;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_text = nullptr;
};

} // namespace benchcommon
#endif
