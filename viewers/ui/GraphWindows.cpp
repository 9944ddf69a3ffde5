/*
 * Keeps one PART3 window, a fixed array of PART4 type windows and a fixed array of LOAD windows in
 * guarded pointers that turn null once their window is deleted, plus the window last made current.
 * Every window comes from NewWindow, which hands it the shared folders, file chooser, repaint
 * budget and close-code target, and routes its close back to OnWindowClosed. OnWindowClosed clears
 * every slot that holds the window, schedules its deletion and reports the close code. The open
 * and create methods reuse the window already in a slot or create one, then size its document,
 * copy the data in, record it in the history, and repaint and auto-save through ShowNewData.
 * DestroyAllChildren closes every live window through that same close path.
 */
#include "viewers/ui/GraphWindows.h"

#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <algorithm>

namespace viewers {

namespace {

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
    // Deleting a null pointer does nothing, so slots whose window is already gone are skipped.
    drop(m_part3);
    for (auto& w : m_types)
        drop(w);
    for (auto& w : m_loads)
        drop(w);
}

CDrawGraphPart3* CGraphWindows::NewWindow()
{
    // The new window is parented to m_owner, so SetOwnerWindow has to run before the first window
    // is opened.
    auto* w = new CDrawGraphPart3(m_owner);
    w->SetImageFolders(m_folders);
    w->SetFileChooser(m_chooser);
    w->SetRepaintBudget(m_budget);
    w->SetCloseCodeTarget(m_pCloseCode);
    // Every window reports its close here, so no slot keeps pointing at a window that has closed.
    w->SetClosedHandler([this](CDrawGraphPart3* closed) { OnWindowClosed(closed); });
    return w;
}

void CGraphWindows::OnWindowClosed(CDrawGraphPart3* w)
{
    // Each slot is checked rather than only the expected one, and m_current is cleared too,
    // because the current window is also held in a type or LOAD slot.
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
    // The window is deleted later rather than at once, because this handler is called from the
    // window's own close handling.
    w->deleteLater();
    // m_pCloseCode points at m_nOwnCloseCode unless a target was set, and the window has already
    // written its code into it.
    if (m_onClosed)
        m_onClosed(*m_pCloseCode);
}

void CGraphWindows::DestroyAllChildren()
{
    // The windows are copied into a list first because each close() runs OnWindowClosed, which
    // nulls the member slots while this loop would still be walking them.
    std::vector<QPointer<CDrawGraphPart3>> all{m_part3};
    all.insert(all.end(), m_types.begin(), m_types.end());
    all.insert(all.end(), m_loads.begin(), m_loads.end());
    for (auto& w : all)
        if (w)
            w->close();
    // m_current is reset even when no window was open.
    m_current = nullptr;
}

CDrawGraphPart3* CGraphWindows::OpenPart3GraphMode(int model, const PageRows& rows, int sizeX, int sizeY,
                                                   GraphDataMode dataMode, bool autoSave)
{
    // sizeY is clamped to 0..kGraphRows. The row width is the byte count, limited to
    // kGraphRowBytes: in hex mode, 300 samples give 600 bytes. sizeX itself goes to SetSizes
    // unclamped.
    sizeY = std::clamp(sizeY, 0, int(GraphDocument::kGraphRows));
    const int rowBytes = std::clamp(sizeX * BytesPerSample(dataMode), 0, int(GraphDocument::kGraphRowBytes));
    CDrawGraphPart3* w = m_part3;
    if (!w) {
        w = NewWindow();
        m_part3 = w;
        // A new window receives its sizes before Create. An existing window gets them again a few
        // lines below.
        w->Document().SetSizes(sizeX, sizeY);
        w->Create();
        w->setWindowTitle(QStringLiteral("PART3 GRAPH MODE"));
        w->setGeometry(1, 1, 500, 300);
        w->show();
    }
    GraphDocument& d = w->Document();
    d.SetSizes(sizeX, sizeY);
    w->setWindowTitle(QStringLiteral("PART3 GRAPH MODE"));
    // The order matters: copy the rows, mark the data as new, record it in the history, then
    // repaint and auto-save.
    d.CopyPageRows(rows, sizeY, rowBytes);
    d.MarkNewData(model, dataMode, autoSave);
    d.SaveRowsToHistory(sizeX);
    ShowNewData(w);
    return w;
}

void CGraphWindows::SelectPart4Window(int type)
{
    // An empty slot leaves m_current null.
    m_current = m_types[std::size_t(Part4TypeFor(type).slot)];
}

CDrawGraphPart3* CGraphWindows::CreatePart4GraphWindow(int type, int amount, int x, int y)
{
    const Part4Type t = Part4TypeFor(type);
    QPointer<CDrawGraphPart3>& slot = m_types[std::size_t(t.slot)];
    // created is read before the slot is filled, so only a new window is placed and shown. An
    // existing window keeps its position and size.
    const bool created = !slot;
    if (created)
        slot = NewWindow();
    CDrawGraphPart3* w = slot;
    m_current = w;
    w->Document().SetChannelGeometry(type, amount, x, y);
    if (created) {
        w->Create();
        // The width depends on x: x 320 gives an 800 x 600 window at 600 wide, and x 640 gives one
        // 800 wide.
        w->setGeometry(1, 1, x < 500 ? 600 : 800, 600);
        w->show();
    }
    return w;
}

bool CGraphWindows::OpenPart4MultiGraphMode(int model, int type, int amount, int x, int y,
                                            const std::uint8_t* samples, qint64 count, GraphDataMode dataMode,
                                            bool autoSave)
{
    CDrawGraphPart3* w = CreatePart4GraphWindow(type, amount, x, y);
    // The window is titled and repainted before the size check, so a refused frame still leaves a
    // titled window on screen.
    w->setWindowTitle(Part4TypeFor(type).title);
    w->RefreshData();
    GraphDocument& d = w->Document();
    if (!d.SetDataSize(amount, y, x)) {
        qCWarning(platform::Log())
            << QStringLiteral("PART4 frame %1 x %2 x %3 refused by its window").arg(amount).arg(x).arg(y);
        return false;
    }
    // The same order as for PART3 follows: take the samples, mark them as new, store the frame in
    // the history, then show it.
    d.TakeSamples(samples, count);
    d.MarkNewData(model, dataMode, autoSave);
    d.SaveFrameToHistory(amount, x, y);
    ShowNewData(w);
    return true;
}

CDrawGraphPart3* CGraphWindows::OnCreatePart4Graph(const QString& xText, const QString& yText,
                                                   const QString& channelText, bool autoSave)
{
    QString message;
    const std::optional<Part4LoadRequest> r = ParsePart4Load(xText, yText, channelText, &message);
    // The parser's message explains why the edits were rejected.
    if (!r) {
        platform::ShowMessage(message);
        return nullptr;
    }
    // A null QPointer marks a slot that was never used or whose window has closed and been
    // deleted.
    const auto free = std::find_if(m_loads.begin(), m_loads.end(), [](const auto& w) { return w.isNull(); });
    if (free == m_loads.end()) {
        platform::ShowMessage(QString::fromLatin1(kPart4LoadFull));
        return nullptr;
    }
    // The slot index is 1-based here: slot 0 gives number 1, which is passed as the type argument
    // of SetChannelGeometry.
    const int number = int(free - m_loads.begin()) + 1;
    CDrawGraphPart3* w = NewWindow();
    *free = w;
    m_current = w;
    GraphDocument& d = w->Document();
    d.SetChannelGeometry(number, r->channels, r->x, r->y);
    w->Create();
    w->setGeometry(1, 1, 500, 600);
    w->show();
    w->setWindowTitle(QString::fromLatin1(kPart4LoadTitle));
    w->update();
    // When the sizes are refused, the window is returned shown but empty, with no history entry
    // and no auto-save.
    if (!d.SetDataSize(r->channels, r->y, r->x))
        return w;
    // An all-zero frame of the sizes asked for, in raw data mode.
    d.MarkNewData(kGraphModelPart4, GraphDataMode::Raw, autoSave);
    d.SaveFrameToHistory(r->channels, r->x, r->y);
    w->update();
    w->raise();
    // The LOAD window is current only while it is being built. After that, PART4 data no longer
    // goes to it.
    m_current = nullptr;
    w->AutoSaveGraph();
    return w;
}

} // namespace viewers
