#pragma once
// Shared helpers of Lumicap's tests: byte strings from hex, the save layout with the banners
// abbreviated, and an engine wired to a fake host.
#include "FakeReceiveHost.h"
#include "capture/core/ReceiveEngine.h"

#include <QByteArray>

#include <memory>

namespace capturetest {

inline QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

// The save text with the banners written as S and E.
inline QByteArray Saved(const ScreenBuffer& screen)
{
    QByteArray s = screen.SaveText();
    s.replace(ScreenBuffer::kSaveStart, "S");
    s.replace(ScreenBuffer::kSaveEnd, "E");
    return s;
}

struct Rig
{
    testsupport::FakeReceiveHost host;
    std::unique_ptr<CReceiveEngine> engine;
    Rig() : engine(std::make_unique<CReceiveEngine>(&host)) { host.engine = engine.get(); }
    void Feed(const QByteArray& bytes) { engine->OnReceiveData(bytes); }
    QByteArray Save() const { return Saved(engine->Screen()); }
};

} // namespace capturetest
