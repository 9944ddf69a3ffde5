#pragma once
// The TCP server as the server benchmarks run it: an owner in place of the main window that
// counts what the server tells it, and a listening port found in a range.
#include "serials/core/ListenSocket.h"

#include <QString>

#include <atomic>

class BenchOwner : public serials::ITcpServerOwner
{
public:
    // The server posts a message only when it refuses a connection past the hundredth.
    void PostMessageBox(const QString&, const QString&) override { ++refusals; }
    void AddMachineRow(int, const QString&) override { ++rows; }
    void RemoveMachineRow(int) override { --rows; }
    void SetMachineInfo(const QString&) override {}
    void OnFileTransferStarted(const QString&) override {}
    void OnFileTransferEnded(const QString&, bool) override {}

    int rows = 0;
    std::atomic<int> refusals{0};
};

// The first port from `from` up to (not including) `to` that the server can listen on; 0
// when none.
inline quint16 ListenInRange(serials::CListenSocket& server, quint16 from, quint16 to)
{
    for (quint16 p = from; p < to; ++p)
        if (server.Listen(p))
            return p;
    return 0;
}
