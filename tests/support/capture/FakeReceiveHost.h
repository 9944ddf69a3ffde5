#pragma once
// A stand-in for the terminal view behind the receive engine: it logs every call that shows
// something or opens a viewer, keeps the timers as an armed/ms table, and answers the
// viewer-table questions as the test sets them.
#include "capture/core/ReceiveEngine.h"

#include <QStringList>

#include <map>

namespace testsupport {

class FakeReceiveHost : public lumicap::ReceiveHost
{
public:
    QStringList log;
    std::map<int, int> armed;  // timer id -> period in ms, while armed
    std::map<int, int> starts; // timer id -> how often it was started
    QByteArray written;
    bool freeViewerOpen = false;
    bool fileSaveViewerOpen = false;
    // What the FILE SAVE viewer was given.
    QList<QByteArray> fileSaveLines;
    const lumicap::CReceiveEngine* engine = nullptr;

    void SetSizeEdit(int id, const QByteArray& text) override
    {
        log << QStringLiteral("edit %1=%2").arg(id).arg(QString::fromLatin1(text));
    }
    void ResetImageSizeEdits() override { log << QStringLiteral("ResetImageSizeEdits"); }
    void ResetProgressBars(const QString& page) override
    {
        log << QStringLiteral("ResetProgressBars ") + page;
    }
    void StartTimer(int id, int ms) override
    {
        armed[id] = ms;
        ++starts[id];
    }
    void StopTimer(int id) override { armed.erase(id); }
    void Write(const QByteArray& bytes) override { written += bytes; }
    bool IsFreeViewerOpen() override { return freeViewerOpen; }
    bool IsFileSaveViewerOpen() override { return fileSaveViewerOpen; }
    void FillFreeViewer(int width, int height, int dataMode) override
    {
        log << QStringLiteral("FillFreeViewer %1x%2 mode %3").arg(width).arg(height).arg(dataMode);
    }
    void FillFileSaveText(int lines, int columns) override
    {
        log << QStringLiteral("FillFileSaveText %1 lines col %2").arg(lines).arg(columns);
        fileSaveLines.clear();
        for (int i = 0; engine && i < lines; ++i)
            fileSaveLines << QByteArray(engine->Screen().TextBlockLine(i));
    }
    void OpenFileSaveImageMode(int mode) override
    {
        LogOpen("OpenFileSaveImageMode", mode, lumicap::CReceiveEngine::Full);
    }
    void OpenFullImageMode(int mode) override
    {
        LogOpen("OpenFullImageMode", mode, lumicap::CReceiveEngine::Full);
    }
    void OpenPart1ImageMode(int mode) override
    {
        LogOpen("OpenPart1ImageMode", mode, lumicap::CReceiveEngine::Part1);
    }
    void OpenPart2ImageMode(int mode) override
    {
        LogOpen("OpenPart2ImageMode", mode, lumicap::CReceiveEngine::Part2);
    }
    void OpenPart3GraphMode(int model) override
    {
        LogOpen("OpenPart3GraphMode", model, lumicap::CReceiveEngine::Part3);
    }
    void SelectPart4Window(std::uint8_t type) override
    {
        log << QStringLiteral("SelectPart4Window %1").arg(QChar(type));
    }
    void OpenPart4MultiGraphMode(int model) override
    {
        log << QStringLiteral("OpenPart4MultiGraphMode %1 samples %2")
                   .arg(model)
                   .arg(engine ? engine->Part4SampleCount() : -1);
    }
    void DestroyAllChildren() override { log << QStringLiteral("DestroyAllChildren"); }
    void ScreenReset() override { log << QStringLiteral("ScreenReset"); }

    bool Armed(int id) const { return armed.count(id) != 0; }

private:
    // The rows the viewer would take, as hex, plus the data mode at hand-over.
    void LogOpen(const char* name, int mode, lumicap::CReceiveEngine::Page page)
    {
        QString entry = QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(mode);
        if (engine) {
            const auto& p = engine->PageAt(page);
            entry += QStringLiteral(" %1x%2 dm%3").arg(p.nSizeX).arg(p.nSizeY).arg(engine->m_nDataMode);
            for (int r = 0; r < std::min(p.nSizeY, 4); ++r)
                entry +=
                    QLatin1Char(' ') +
                    QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(engine->PageRow(page, r)),
                                                   p.nSizeX * engine->m_nDataMode)
                                            .toHex());
        }
        log << entry;
    }
};

} // namespace testsupport
