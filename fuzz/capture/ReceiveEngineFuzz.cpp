// Any byte stream through Lumicap's receive engine: no crash, no access outside its buffers.
// The first byte chooses which viewers the host reports open (bit 0 FREE, bit 1 FILE SAVE),
// the free image size (bits 2 and 3) and whether one of the view's timers (bits 5-7) runs out
// between the two halves of the stream (bit 4). Inputs are fed from memory.
//
// Seeds, one valid stream of each kind behind its first byte, are in corpus/engine. Run with
//   build-fuzz/bin/fuzz_capture_engine -max_total_time=600 NEW_DIR fuzz/capture/corpus/engine
// (NEW_DIR first, so what the fuzzer finds goes there and the seed folder stays as it is).
#include "capture/core/ReceiveEngine.h"

#include <cstddef>
#include <cstdint>

using namespace lumicap;

namespace {

class FuzzHost : public ReceiveHost, public viewers::ImageEvents
{
public:
    bool freeOpen = false;
    bool fileSaveOpen = false;
    const CReceiveEngine* engine = nullptr;
    bool IsImageViewerOpen(viewers::ImagePage page) override
    {
        return page == viewers::ImagePage::Free ? freeOpen : fileSaveOpen;
    }
    void ImageTextReceived(int lines, int) override
    {
        for (int i = 0; i < lines; ++i)
            sink ^= std::uint8_t(engine->Screen().TextBlockLine(i)[0]);
    }
    // Reads what a viewer or graph window would copy, so the sanitizer checks those bounds
    // as well.
    void ImageEnded(const viewers::ImageEnd& end) override
    {
        using P = viewers::ImagePage;
        switch (end.page) {
        case P::Free:
            for (int r = 0; r < end.height; ++r)
                sink ^= engine->PageRow(CReceiveEngine::Free, r)[end.width * end.dataMode - 1];
            return;
        case P::Part4:
            if (engine->Part4SampleCount() > 0)
                sink ^= engine->Part4Samples()[engine->Part4SampleCount() - 1];
            return;
        case P::Part1:
            return Copy(CReceiveEngine::Part1);
        case P::Part2:
            return Copy(CReceiveEngine::Part2);
        case P::Part3:
            return Copy(CReceiveEngine::Part3);
        default:
            return Copy(CReceiveEngine::Full);
        }
    }
    void Copy(CReceiveEngine::Page page)
    {
        const auto& p = engine->PageAt(page);
        for (int r = 0; r < p.nSizeY; ++r)
            sink ^= engine->PageRow(page, r)[p.nSizeX * engine->DataMode() - 1];
    }
    std::uint8_t sink = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzHost host;
    static CReceiveEngine engine(&host, &host);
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
    static const int kTimers[8] = {100, 101, 102, 103, 104, 105, 110, 111};
    if (data[0] & 0x10)
        engine.OnTimer(kTimers[data[0] >> 5]);
    engine.OnReceiveData(data + 1 + half, size - 1 - half);
    (void)engine.Screen().SaveText().size();
    return 0;
}
