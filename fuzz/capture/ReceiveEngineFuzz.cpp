// Any byte stream through Lumicap's receive engine: no crash, no access outside its buffers.
// The first byte chooses which viewers the host reports open and the free image size, so
// the FREE and FILE SAVE paths are reached too.
#include "capture/core/ReceiveEngine.h"

#include <cstddef>
#include <cstdint>

namespace {

class FuzzHost : public ReceiveHost
{
public:
    bool freeOpen = false;
    bool fileSaveOpen = false;
    const CReceiveEngine* engine = nullptr;
    bool IsFreeViewerOpen() override { return freeOpen; }
    bool IsFileSaveViewerOpen() override { return fileSaveOpen; }
    // Reads what a viewer would copy, so the sanitizer checks those bounds as well.
    void FillFreeViewer(int width, int height, int dataMode) override
    {
        for (int r = 0; r < height; ++r)
            sink ^= engine->PageRow(CReceiveEngine::Free, r)[width * dataMode - 1];
    }
    void FillFileSaveText(int lines, int) override
    {
        for (int i = 0; i < lines; ++i)
            sink ^= std::uint8_t(engine->Screen().TextBlockLine(i)[0]);
    }
    void OpenFullImageMode(int) override { Copy(CReceiveEngine::Full); }
    void OpenFileSaveImageMode(int) override { Copy(CReceiveEngine::Full); }
    void OpenPart1ImageMode(int) override { Copy(CReceiveEngine::Part1); }
    void OpenPart2ImageMode(int) override { Copy(CReceiveEngine::Part2); }
    void OpenPart3GraphMode(int) override { Copy(CReceiveEngine::Part3); }
    void OpenPart4MultiGraphMode(int) override
    {
        if (engine->Part4SampleCount() > 0)
            sink ^= engine->Part4Samples()[engine->Part4SampleCount() - 1];
    }
    void Copy(CReceiveEngine::Page page)
    {
        const auto& p = engine->PageAt(page);
        for (int r = 0; r < p.nSizeY; ++r)
            sink ^= engine->PageRow(page, r)[p.nSizeX * engine->m_nDataMode - 1];
    }
    std::uint8_t sink = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzHost host;
    static CReceiveEngine engine(&host);
    host.engine = &engine;
    if (size == 0)
        return 0;
    engine.OnReset();
    engine.EndSecondProtocol(false);
    host.freeOpen = data[0] & 1;
    host.fileSaveOpen = data[0] & 2;
    engine.SetFreeSize(data[0] & 4 ? 2000 : 3, data[0] & 8 ? 1000 : 2);
    // A watchdog now and then, between blocks.
    const std::size_t half = (size - 1) / 2;
    engine.OnReceiveData(data + 1, half);
    if (data[0] & 0x10)
        engine.OnTimer(100 + (data[0] >> 5));
    engine.OnReceiveData(data + 1 + half, size - 1 - half);
    (void)engine.Screen().SaveText().size();
    return 0;
}
