#pragma once
// Shared helpers of Lumicap's tests: byte strings from hex, the save layout with the banners
// abbreviated, and an engine wired to a fake host.
#include "FakeReceiveHost.h"
#include "capture/core/ReceiveEngine.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace capturetest {

inline QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

// The save text with the banners written as S and E.
inline QByteArray Saved(const lumicap::ScreenBuffer& screen)
{
    QByteArray s = screen.SaveText();
    s.replace(lumicap::ScreenBuffer::kSaveStart, "S");
    s.replace(lumicap::ScreenBuffer::kSaveEnd, "E");
    return s;
}

struct Rig
{
    testsupport::FakeReceiveHost host;
    std::unique_ptr<lumicap::CReceiveEngine> engine;
    Rig() : engine(std::make_unique<lumicap::CReceiveEngine>(&host, &host)) { host.engine = engine.get(); }
    void Feed(const QByteArray& bytes) { engine->OnReceiveData(bytes); }
    QByteArray Save() const { return Saved(engine->Screen()); }
};

// Waits for `done` without running the event loop (so nothing is handed to the GUI thread
// meanwhile and no timer fires); returns done().
inline bool WaitWithoutEvents(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return done();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace capturetest
