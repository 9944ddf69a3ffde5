/*
 * Builds the manual-add dialog in code and carries one passed row of a day file through it.
 * LoadSelectedRow fills m_rec, ShowCountInfo puts it into the edits, RecalcValues refreshes values
 * and totals on every edit, and OnSave writes a changed copy back. Closing keeps the typed
 * manual-add texts in m_kept; a later load of the same row brings them back, and a successful save
 * drops them. Controls are named by their numeric ids, so ApplyCaptions finds them with findChild,
 * which needs the controls built first.
 */
#include "totals/ui/ManualAddDlg.h"

#include "platform/Logging.h"
#include "totals/ui/NamedControl.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace totals {

namespace {

// Rows match on row number and the first three key characters. A negative nRow never matches, so a
// record with no row brings nothing back.
bool SameRow(const ManualAddRecord& a, const ManualAddRecord& b)
{
    return a.nRow >= 0 && a.nRow == b.nRow && a.szKey[0] == b.szKey[0] && a.szKey[1] == b.szKey[1] &&
           a.szKey[2] == b.szKey[2];
}

} // namespace

CDlgManualAdd::CDlgManualAdd(ManualAddHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("132"));
    if (parent)
        setFont(parent->font());
    auto* grid = new QGridLayout(this);
    auto* info = Named(new QGroupBox(this), ManualAddId::InfoGroup);
    auto* infoGrid = new QGridLayout(info);
    AddDenominationRows(infoGrid);
    // Summary rows start at grid row 11 because row 0 holds the heads and rows 1 to 10 the ten
    // denominations.
    AddSummaryRows(infoGrid, 11);
    grid->addWidget(info, 0, 0);
    auto* menu = Named(new QGroupBox(this), ManualAddId::MenuGroup);
    AddMenuButtons(new QHBoxLayout(menu));
    grid->addWidget(menu, 1, 0);
    ApplyCaptions();
    // All ten rows start hidden until ShowCountInfo shows the first nDenoms of them.
    ShowRows(0);
}

void CDlgManualAdd::AddDenominationRows(QGridLayout* infoGrid)
{
    const int heads[4] = {ManualAddId::DenomHead, ManualAddId::CountHead, ManualAddId::ManualHead,
                          ManualAddId::ValueHead};
    for (int c = 0; c < 4; ++c)
        infoGrid->addWidget(Named(new QLabel(this), heads[c]), 0, c);
    // One validator, parented to the dialog, serves all ten manual-add edits. It admits digits
    // only, and the empty text also passes.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (int i = 0; i < 10; ++i) {
        m_pStDenom[i] = Named(new QLabel(QStringLiteral("Denom %1 :").arg(i + 1), this), ManualAddId::DenomLabel(i));
        m_pEdCount[i] = Named(new QLineEdit(this), ManualAddId::Count(i));
        m_pEdValue[i] = Named(new QLineEdit(this), ManualAddId::Value(i));
        m_pEdManual[i] = Named(new QLineEdit(this), ManualAddId::Manual(i));
        m_pEdManual[i]->setValidator(digits);
        for (QLineEdit* e : {m_pEdCount[i], m_pEdValue[i], m_pEdManual[i]})
            e->setAlignment(Qt::AlignRight);
        // Counts start read-only until OnModify enables them. Values are never enabled because
        // RecalcValues computes them.
        m_pEdCount[i]->setEnabled(false);
        m_pEdValue[i]->setEnabled(false);
        infoGrid->addWidget(m_pStDenom[i], i + 1, 0);
        infoGrid->addWidget(m_pEdCount[i], i + 1, 1);
        infoGrid->addWidget(m_pEdManual[i], i + 1, 2);
        infoGrid->addWidget(m_pEdValue[i], i + 1, 3);
        // Both count and manual edits recompute on each change, so values and totals follow the
        // typing.
        connect(m_pEdCount[i], &QLineEdit::textChanged, this, &CDlgManualAdd::RecalcValues);
        connect(m_pEdManual[i], &QLineEdit::textChanged, this, &CDlgManualAdd::RecalcValues);
    }
}

void CDlgManualAdd::AddSummaryRows(QGridLayout* infoGrid, int firstRow)
{
    const std::pair<int, int> pairs[] = {{ManualAddId::DateTitle, ManualAddId::Date},
                                         {ManualAddId::TimeTitle, ManualAddId::Time},
                                         {ManualAddId::CurrencyTitle, ManualAddId::Currency},
                                         {ManualAddId::TotalCountTitle, ManualAddId::TotalCount},
                                         {ManualAddId::TotalValueTitle, ManualAddId::TotalValue}};
    // values[k] pairs with pairs[k]: the title goes in column 0 and the value label spans columns
    // 1 to 3 on row firstRow + k.
    QLabel** values[] = {&m_lbDate, &m_lbTime, &m_lbCurrency, &m_lbTotalCount, &m_lbTotalValue};
    for (int k = 0; k < 5; ++k) {
        infoGrid->addWidget(Named(new QLabel(this), pairs[k].first), firstRow + k, 0);
        *values[k] = Named(new QLabel(this), pairs[k].second);
        infoGrid->addWidget(*values[k], firstRow + k, 1, 1, 3);
    }
}

void CDlgManualAdd::AddMenuButtons(QHBoxLayout* menuRow)
{
    m_btnSave = Named(new QPushButton(this), ManualAddId::Save);
    m_btnModify = Named(new QPushButton(this), ManualAddId::Modify);
    // Neither button is a default button, so Enter in an edit never clicks Save.
    for (QPushButton* b : {m_btnSave, m_btnModify}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        menuRow->addWidget(b);
    }
    connect(m_btnSave, &QPushButton::clicked, this, &CDlgManualAdd::OnSave);
    connect(m_btnModify, &QPushButton::clicked, this, &CDlgManualAdd::OnModify);
}

void CDlgManualAdd::ApplyCaptions()
{
    // The built-in text is the default for a missing key; colon appends " :", so "Date" shows as
    // "Date :".
    const auto text = [this](const char* key, const char* def, bool colon) {
        return m_host.GetLanguageText(QString::fromLatin1(key), QString::fromLatin1(def)) +
               (colon ? QStringLiteral(" :") : QString());
    };
    findChild<QGroupBox*>(QString::number(ManualAddId::InfoGroup))
        ->setTitle(text("POPUP_Counting_Info", "Counting Info", false));
    findChild<QGroupBox*>(QString::number(ManualAddId::MenuGroup))->setTitle(text("SUMORA_Menu", "Menu", false));
    const struct
    {
        int id;
        const char* key;
        const char* def;
        bool colon;
    } labels[] = {{ManualAddId::DateTitle, "SUMORA_Date", "Date", true},
                  {ManualAddId::TimeTitle, "SUMORA_Time", "Time", true},
                  {ManualAddId::CurrencyTitle, "SUMORA_Currency", "Currency", true},
                  {ManualAddId::TotalCountTitle, "SUMORA_Total_Count", "Total Count", true},
                  {ManualAddId::TotalValueTitle, "SUMORA_Total_Value", "Total Value", true},
                  {ManualAddId::DenomHead, "POPUP_Denom", "Denom", false},
                  {ManualAddId::CountHead, "SUMORA_Count", "Count", false},
                  {ManualAddId::ManualHead, "POPUP_Manual_Add", "Manual Add", false},
                  {ManualAddId::ValueHead, "SUMORA_Value", "Value", false}};
    for (const auto& l : labels)
        findChild<QLabel*>(QString::number(l.id))->setText(text(l.key, l.def, l.colon));
    m_btnSave->setText(text("POPUP_Save", "Save", false));
    m_btnModify->setText(text("POPUP_Modify", "Modify", false));
}

void CDlgManualAdd::LoadSelectedRow(const PassedRow& row, int index, const QString& path)
{
    m_rec = LoadManualRecord(row, index);
    m_szFile = path;
    // Only the manual-add column is restored, all kRows entries of it, and only when the reloaded
    // row is the one last closed.
    if (SameRow(m_rec, m_kept))
        for (int i = 0; i < ManualAddRecord::kRows; ++i)
            m_rec.szManual[i] = m_kept.szManual[i];
}

void CDlgManualAdd::ShowCountInfo()
{
    m_lbDate->setText(m_rec.szDate);
    m_lbTime->setText(m_rec.szTime);
    m_lbCurrency->setText(m_rec.szCurrency);
    for (int i = 0; i < m_rec.nDenoms; ++i) {
        // Blocking signals keeps RecalcValues from running on each half-filled row; it runs once
        // after the loop.
        const QSignalBlocker a(m_pEdCount[i]), b(m_pEdManual[i]);
        m_pStDenom[i]->setText(m_rec.rows[i].szDenom);
        m_pEdCount[i]->setText(m_rec.rows[i].szCount);
        m_pEdManual[i]->setText(m_rec.szManual[i]);
    }
    RecalcValues();
    ShowRows(m_rec.nDenoms);
}

void CDlgManualAdd::DisableEdits()
{
    for (int i = 0; i < 10; ++i) {
        m_pEdCount[i]->setEnabled(false);
        m_pEdValue[i]->setEnabled(false);
    }
}

void CDlgManualAdd::ShowRows(int count)
{
    for (int i = 0; i < 10; ++i)
        for (QWidget* w :
             std::initializer_list<QWidget*>{m_pStDenom[i], m_pEdCount[i], m_pEdValue[i], m_pEdManual[i]})
            w->setVisible(i < count);
}

void CDlgManualAdd::RecalcValues()
{
    // All ten edits are read, hidden ones included. ComputeManualTotals gets the whole arrays, and
    // only the first nDenoms values are written back.
    QString counts[10], manual[10];
    for (int i = 0; i < 10; ++i) {
        counts[i] = m_pEdCount[i]->text();
        manual[i] = m_pEdManual[i]->text();
    }
    const ManualTotals t = ComputeManualTotals(m_rec, counts, manual);
    for (int i = 0; i < m_rec.nDenoms; ++i)
        m_pEdValue[i]->setText(QString::number(t.values[i]));
    m_lbTotalCount->setText(QString::number(t.totalCount));
    m_lbTotalValue->setText(QString::number(t.totalValue));
}

void CDlgManualAdd::OnModify()
{
    for (QLineEdit* e : m_pEdCount)
        e->setEnabled(true);
}

void CDlgManualAdd::OnSave()
{
    QString counts[10], manual[10];
    for (int i = 0; i < 10; ++i) {
        counts[i] = m_pEdCount[i]->text();
        manual[i] = m_pEdManual[i]->text();
    }
    // Counts are applied to a copy, so a failed save leaves m_rec as loaded.
    ManualAddRecord rec = m_rec;
    ApplyManualCounts(rec, counts, manual);
    const CsvResult result = SaveManualRow(m_szFile, m_host.CsvCodePage(), rec, m_host.LoginTeller());
    if (result == CsvResult::Ok) {
        // Saved: the kept entries are spent, so a second Save never adds them again.
        m_kept = ManualAddRecord();
        m_rec.chDenomPrefix = QChar();
        hide();
        m_host.ManualRowSaved();
        return;
    }
    // NoMatch means the file's row differs from the loaded one. It is logged with the 1-based row,
    // so nRow 4 logs row 5.
    if (result == CsvResult::NoMatch)
        qCWarning(platform::Log(), "%s: row %d is no longer as it was loaded; nothing saved",
                  qUtf8Printable(m_szFile), m_rec.nRow + 1);
    // The dialog stays open and the file as it was.
    m_host.ShowFailure(FailureOf(result).value_or(Failure::SaveFailed), this);
}

void CDlgManualAdd::OnClose()
{
    // The whole record is kept so SameRow can match it on the next load. Only the first nDenoms
    // manual texts are taken from the edits.
    m_kept = m_rec;
    for (int i = 0; i < m_rec.nDenoms; ++i)
        m_kept.szManual[i] = m_pEdManual[i]->text();
    hide();
}

void CDlgManualAdd::keyPressEvent(QKeyEvent* event)
{
    // Return, Enter and Esc are consumed, so QDialog neither accepts nor rejects; all other keys
    // go on to QDialog.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CDlgManualAdd::closeEvent(QCloseEvent* event)
{
    // The close box keeps the manual texts and hides the dialog. Ignoring the event stops the
    // default close, so the same object is shown again next time.
    OnClose();
    event->ignore();
}

} // namespace totals
