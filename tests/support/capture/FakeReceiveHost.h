#pragma once
// A stand-in for the terminal view behind the receive engine: it logs every host call and
// image event that shows something or opens a viewer, keeps the timers as an armed/ms table,
// and answers the viewer-table questions as the test sets them.
#include "capture/core/ReceiveEngine.h"

#include <QStringList>

#include <map>

namespace testsupport {

class FakeReceiveHost : public lumicap::ReceiveHost, public viewers::ImageEvents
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

    // ReceiveHost
    void StartTimer(int id, int ms) override
    {
        armed[id] = ms;
        ++starts[id];
    }
    void StopTimer(int id) override { armed.erase(id); }
    void Write(const QByteArray& bytes) override { written += bytes; }
    bool IsImageViewerOpen(viewers::ImagePage page) override
    {
        return page == viewers::ImagePage::Free ? freeViewerOpen : fileSaveViewerOpen;
    }
    void ResetProgressBars(const QString& page) override
    {
        log << QStringLiteral("ResetProgressBars ") + page;
    }
    void ScreenReset() override { log << QStringLiteral("ScreenReset"); }
    void MachineReset() override
    {
        log << QStringLiteral("DestroyAllChildren") << QStringLiteral("ResetProgressBars All")
            << QStringLiteral("ResetImageSizeEdits");
    }

    // viewers::ImageEvents, logged under the names of what the view does with them.
    void ImagePageBegun(viewers::ImagePage, std::uint8_t type) override
    {
        log << QStringLiteral("SelectPart4Window %1").arg(QChar(type));
    }
    void ImageSizeReceived(viewers::ImagePage page, viewers::ImageAxis axis, int value) override
    {
        using P = viewers::ImagePage;
        static const std::map<P, std::pair<int, int>> kEdits = {{P::Full, {1033, 1034}},  {P::Part1, {1035, 1036}},
                                                                {P::Part2, {1037, 1038}}, {P::Part3, {1047, 1049}},
                                                                {P::Part4, {1048, 1050}}};
        const auto& [x, y] = kEdits.at(page);
        log << QStringLiteral("edit %1=%2").arg(axis == viewers::ImageAxis::X ? x : y).arg(value);
    }
    void ImageTextReceived(int lines, int columns) override
    {
        log << QStringLiteral("FillFileSaveText %1 lines col %2").arg(lines).arg(columns);
        fileSaveLines.clear();
        for (int i = 0; engine && i < lines; ++i)
            fileSaveLines << QByteArray(engine->Screen().TextBlockLine(i));
    }
    void ImageEnded(const viewers::ImageEnd& end) override
    {
        using P = viewers::ImagePage;
        using E = lumicap::CReceiveEngine;
        switch (end.page) {
        case P::Free:
            log << QStringLiteral("FillFreeViewer %1x%2 mode %3").arg(end.width).arg(end.height).arg(end.dataMode);
            return;
        case P::FileSave:
            return LogOpen("OpenFileSaveImageMode", end, E::Full);
        case P::Full:
            return LogOpen("OpenFullImageMode", end, E::Full);
        case P::Part1:
            return LogOpen("OpenPart1ImageMode", end, E::Part1);
        case P::Part2:
            return LogOpen("OpenPart2ImageMode", end, E::Part2);
        case P::Part3:
            return LogOpen("OpenPart3GraphMode", end, E::Part3);
        case P::Part4:
            log << QStringLiteral("OpenPart4MultiGraphMode %1 samples %2")
                       .arg(end.mode)
                       .arg(engine ? engine->Part4SampleCount() : -1);
            return;
        }
    }

    bool Armed(int id) const { return armed.count(id) != 0; }

private:
    // The rows the viewer would take, as hex, plus the size and data mode of the hand-over.
    void LogOpen(const char* name, const viewers::ImageEnd& end, lumicap::CReceiveEngine::Page page)
    {
        QString entry = QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(end.mode);
        if (engine) {
            entry += QStringLiteral(" %1x%2 dm%3").arg(end.width).arg(end.height).arg(end.dataMode);
            for (int r = 0; r < std::min(end.height, 4); ++r)
                entry +=
                    QLatin1Char(' ') +
                    QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(engine->PageRow(page, r)),
                                                   end.width * end.dataMode)
                                            .toHex());
        }
        log << entry;
    }
};

} // namespace testsupport
