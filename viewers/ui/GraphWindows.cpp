#include "viewers/ui/GraphWindows.h"

#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <algorithm>
#include <cstring>

namespace viewers {

namespace {

// A window that has just taken a frame: it has data, new data, and the model, data mode
// and auto-save request of that frame.
void MarkNewData(CDrawGraphPart3* w, int model, int dataMode, bool autoSave)
{
    w->m_bData = 1;
    w->m_bNewData = 1;
    w->m_nModel = model;
    w->m_bAutoSave = autoSave ? 1 : 0;
    w->m_nReserved = 0;
    w->m_nDataMode = dataMode;
}

// Repaints the frame (the owner brings the window to the front) and saves it when asked.
void ShowNewData(CDrawGraphPart3* w)
{
    w->RefreshData();
    w->AutoSaveGraph();
}

} // namespace

CGraphWindows::CGraphWindows(QObject* parent) : QObject(parent) {}

CGraphWindows::~CGraphWindows()
{
    // Delete what is left without running the windows' close protocol (the owner may be
    // going away itself).
    auto drop = [](QPointer<CDrawGraphPart3>& w) { delete w.data(); };
    drop(m_part3);
    for (auto& w : m_types)
        drop(w);
    for (auto& w : m_loads)
        drop(w);
}

CDrawGraphPart3* CGraphWindows::NewWindow()
{
    auto* w = new CDrawGraphPart3(m_owner);
    w->SetImageFolders(m_folders);
    w->SetFileChooser(m_chooser);
    w->SetRepaintBudget(m_budget);
    w->SetClosedHandler([this](CDrawGraphPart3* closed) { OnWindowClosed(closed); });
    return w;
}

void CGraphWindows::OnWindowClosed(CDrawGraphPart3* w)
{
    if (m_part3 == w)
        m_part3 = nullptr;
    for (auto& s : m_types)
        if (s == w)
            s = nullptr;
    for (auto& s : m_loads)
        if (s == w)
            s = nullptr;
    if (m_current == w)
        m_current = nullptr;
    w->hide();
    w->deleteLater();
    if (m_onClosed)
        m_onClosed(*m_pCloseCode);
}

void CGraphWindows::DestroyAllChildren()
{
    std::vector<QPointer<CDrawGraphPart3>> all{m_part3};
    all.insert(all.end(), m_types.begin(), m_types.end());
    all.insert(all.end(), m_loads.begin(), m_loads.end());
    for (auto& w : all)
        if (w)
            w->close();
    m_current = nullptr;
}

CDrawGraphPart3* CGraphWindows::OpenPart3GraphMode(int model, const PageRows& rows, int sizeX, int sizeY,
                                                   int dataMode, bool autoSave)
{
    sizeY = std::clamp(sizeY, 0, int(CDrawGraphPart3::kGraphRows));
    const int rowBytes = std::clamp(sizeX * std::max(dataMode, 1), 0, int(CDrawGraphPart3::kGraphRowBytes));
    CDrawGraphPart3* w = m_part3;
    if (!w) {
        w = NewWindow();
        m_part3 = w;
        w->m_nSizeY = sizeY;
        w->m_nSizeX = sizeX;
        w->Create();
        w->m_pCloseCode = m_pCloseCode;
        w->setWindowTitle(QStringLiteral("PART3 GRAPH MODE"));
        w->setGeometry(1, 1, 500, 300);
        w->show();
    }
    w->m_nSizeY = sizeY;
    w->m_nSizeX = sizeX;
    w->setWindowTitle(QStringLiteral("PART3 GRAPH MODE"));
    w->CopyPageRows(rows, sizeY, rowBytes);
    MarkNewData(w, model, dataMode, autoSave);
    w->SaveRowsToHistory(sizeX, sizeY);
    ShowNewData(w);
    return w;
}

void CGraphWindows::SelectPart4Window(int type)
{
    m_current = m_types[std::size_t(Part4TypeFor(type).slot)];
}

CDrawGraphPart3* CGraphWindows::CreatePart4GraphWindow(int type, int amount, int x, int y)
{
    const Part4Type t = Part4TypeFor(type);
    QPointer<CDrawGraphPart3>& slot = m_types[std::size_t(t.slot)];
    const bool created = !slot;
    if (created)
        slot = NewWindow();
    CDrawGraphPart3* w = slot;
    m_current = w;
    w->m_nSizeY = y;
    w->m_nSizeX = x;
    w->m_bGraphMode = 1;
    w->m_nChannels = amount;
    w->m_nX = x;
    w->m_nY = y;
    w->m_cType = type;
    // The model is known from the start, so the window writes its code however it closes.
    w->m_nModel = kGraphModelPart4;
    if (created) {
        w->Create();
        w->m_pCloseCode = m_pCloseCode;
        w->setGeometry(1, 1, x < 500 ? 600 : 800, 600);
        w->show();
    }
    return w;
}

bool CGraphWindows::OpenPart4MultiGraphMode(int model, int type, int amount, int x, int y,
                                            const std::uint8_t* samples, qint64 count, int dataMode,
                                            bool autoSave)
{
    CDrawGraphPart3* w = CreatePart4GraphWindow(type, amount, x, y);
    w->setWindowTitle(Part4TypeFor(type).title);
    w->RefreshData();
    if (!w->SetDataSize(amount, y, x)) {
        qCWarning(platform::Log())
            << QStringLiteral("PART4 frame %1 x %2 x %3 refused by its window").arg(amount).arg(x).arg(y);
        return false;
    }
    const qint64 copy = std::min(count, w->SampleBytes());
    if (samples && copy > 0)
        std::memcpy(w->m_pSamples.get(), samples, std::size_t(copy));
    w->m_nSamplesWritten = samples ? std::max<qint64>(0, copy) : 0;
    MarkNewData(w, model, dataMode, autoSave);
    w->SaveFrameToHistory(amount, x, y);
    ShowNewData(w);
    return true;
}

CDrawGraphPart3* CGraphWindows::OnCreatePart4Graph(const QString& xText, const QString& yText,
                                                   const QString& channelText, bool autoSave)
{
    QString message;
    const std::optional<Part4LoadRequest> r = ParsePart4Load(xText, yText, channelText, &message);
    if (!r) {
        platform::ShowMessage(message);
        return nullptr;
    }
    const auto free = std::find_if(m_loads.begin(), m_loads.end(), [](const auto& w) { return w.isNull(); });
    if (free == m_loads.end()) {
        platform::ShowMessage(QString::fromLatin1(kPart4LoadFull));
        return nullptr;
    }
    const int number = int(free - m_loads.begin()) + 1;
    CDrawGraphPart3* w = NewWindow();
    *free = w;
    m_current = w;
    w->m_nSizeY = r->y;
    w->m_nSizeX = r->x;
    w->m_bGraphMode = 1;
    w->m_nChannels = r->channels;
    w->m_nX = r->x;
    w->m_nY = r->y;
    w->m_cType = number;
    w->m_nModel = kGraphModelPart4;
    w->Create();
    w->m_pCloseCode = m_pCloseCode;
    w->setGeometry(1, 1, 500, 600);
    w->show();
    w->setWindowTitle(QString::fromLatin1(kPart4LoadTitle));
    w->update();
    if (!w->SetDataSize(r->channels, r->y, r->x))
        return w;
    w->m_bData = 1;
    w->m_bNewData = 1;
    w->m_nModel = kGraphModelPart4;
    w->m_bAutoSave = autoSave ? 1 : 0;
    w->m_nReserved = 0;
    w->m_nDataMode = 1;
    w->SaveFrameToHistory(r->channels, r->x, r->y);
    w->update();
    w->raise();
    m_current = nullptr;
    w->AutoSaveGraph();
    return w;
}

} // namespace viewers
