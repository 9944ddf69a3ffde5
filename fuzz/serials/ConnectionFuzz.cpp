// The TCP connection layer without sockets: the input is a script of machines connecting and
// leaving (the slot table) and of received pieces, reads pausing, parse-thread takes and
// resumes (the chunk queues). Each step is checked against a plain model: the lowest free
// slot is taken, at most 100 are held, bytes come out in the order they went in, the byte
// count matches, and reading pauses only when full and resumes only below half the limit.
#include "serials/core/ChunkQueue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr int kSlots = 100;
constexpr qint64 kLimit = 4096; // small, so the script reaches the pause quickly

struct Connection
{
    int slot = -1;
    serials::CChunkQueue chunks{kLimit};
    std::deque<char> model; // every byte pushed and not yet taken, in order
    bool paused = false;
    bool resumeAsked = false;
    std::uint8_t next = 0; // the next byte value this connection's machine sends
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

using Table = serials::CSlotTable<Connection, kSlots>;
using Live = std::vector<std::unique_ptr<Connection>>;

// The bytes of a chunk the parse thread took are the oldest the model holds, in order.
void MatchTaken(Connection& c, const QByteArray& chunk)
{
    for (char b : chunk) {
        Check(!c.model.empty() && c.model.front() == b);
        c.model.pop_front();
    }
}

// A machine connects: it takes the lowest free slot, unless all are held.
void Connect(Table& table, Live& live)
{
    const int slot = table.FreeSlot();
    Check((slot < 0) == (table.Count() == kSlots));
    for (int i = 0; i < slot; ++i)
        Check(table.At(i) != nullptr);
    if (slot < 0)
        return;
    auto conn = std::make_unique<Connection>();
    conn->slot = slot;
    table.Hold(slot, conn.get());
    live.push_back(std::move(conn));
}

// A machine leaves: its slot is freed once; what it sent is still taken, without a wait.
void Leave(Table& table, Live& live, Connection& c)
{
    Check(table.Release(c.slot, &c));
    Check(!table.Release(c.slot, &c));
    c.chunks.Stop();
    for (QByteArray chunk; !c.model.empty();) {
        bool resume = false;
        Check(c.chunks.Take(chunk, resume)); // never waits: bytes are queued
        MatchTaken(c, chunk);
    }
    QByteArray none;
    bool resume = false;
    Check(!c.chunks.Take(none, resume)); // stopped and empty: no wait
    for (auto it = live.begin(); it != live.end(); ++it)
        if (it->get() == &c) {
            live.erase(it);
            return;
        }
}

// The GUI thread reads a piece of 1 to 2000 bytes unless the queue is full.
void ReadPiece(Connection& c, int arg)
{
    const qint64 before = c.chunks.Bytes();
    const bool full = c.chunks.PauseIfFull();
    Check(full == (before >= kLimit));
    if (full) {
        c.paused = true;
        return;
    }
    const int n = 1 + (arg * 37) % 2000;
    QByteArray piece(n, '\0');
    for (int i = 0; i < n; ++i) {
        piece[i] = char(c.next++);
        c.model.push_back(piece[i]);
    }
    c.chunks.Push(piece);
    Check(c.chunks.Bytes() == before + n);
}

// The parse thread takes a chunk; it asks to read again only when paused and below half.
void ParseTake(Connection& c)
{
    QByteArray chunk;
    bool resume = false;
    const bool got = c.chunks.TryTake(chunk, resume);
    Check(got == !c.model.empty());
    MatchTaken(c, chunk);
    Check(c.chunks.Bytes() == qint64(c.model.size()));
    if (resume) {
        Check(c.paused && c.chunks.Bytes() < kLimit / 2);
        c.resumeAsked = true;
    }
}

// The GUI thread handles the parse thread's request to read again.
void Resume(Connection& c)
{
    Check(c.chunks.Resume() == c.paused);
    c.paused = false;
    c.resumeAsked = false;
}

// A look at a slot: a held slot holds the connection that took it; outside slots are empty.
void LookAtSlot(const Table& table, int arg)
{
    Check(table.At(arg % kSlots) == nullptr || table.At(arg % kSlots)->slot == arg % kSlots);
    Check(table.At(-1) == nullptr && table.At(kSlots) == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Table table;
    Live live;
    // Two bytes a step: the operation and its argument (which also picks the connection).
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const int op = data[at];
        const int arg = data[at + 1];
        Connection* c = live.empty() ? nullptr : live[std::size_t(arg) % live.size()].get();
        if (op % 6 == 0)
            Connect(table, live);
        else if (op % 6 == 5)
            LookAtSlot(table, arg);
        else if (c && op % 6 == 1)
            Leave(table, live, *c);
        else if (c && op % 6 == 2)
            ReadPiece(*c, arg);
        else if (c && op % 6 == 3)
            ParseTake(*c);
        else if (c && op % 6 == 4)
            Resume(*c);
        Check(table.Count() == int(live.size()));
        for (const auto& l : live)
            Check(l->chunks.Paused() == l->paused);
    }
    return 0;
}
