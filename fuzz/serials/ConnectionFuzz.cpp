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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    serials::CSlotTable<Connection, kSlots> table;
    std::vector<std::unique_ptr<Connection>> live;
    std::size_t at = 0;
    auto byte = [&]() -> int { return at < size ? data[at++] : -1; };
    for (int op; (op = byte()) >= 0;) {
        const int arg = byte();
        if (arg < 0)
            break;
        Connection* c = live.empty() ? nullptr : live[std::size_t(arg) % live.size()].get();
        switch (op % 6) {
        case 0: { // a machine connects
            const int slot = table.FreeSlot();
            Check((slot < 0) == (table.Count() == kSlots));
            for (int i = 0; i < slot; ++i)
                Check(table.At(i) != nullptr);
            if (slot < 0)
                break;
            auto conn = std::make_unique<Connection>();
            conn->slot = slot;
            table.Hold(slot, conn.get());
            live.push_back(std::move(conn));
            break;
        }
        case 1: // a machine leaves: its slot is freed once; what it sent is still taken
            if (!c)
                break;
            Check(table.Release(c->slot, c));
            Check(!table.Release(c->slot, c));
            c->chunks.Stop();
            for (QByteArray chunk; !c->model.empty();) {
                bool resume = false;
                Check(c->chunks.Take(chunk, resume)); // never waits: bytes are queued
                for (char b : chunk) {
                    Check(!c->model.empty() && c->model.front() == b);
                    c->model.pop_front();
                }
            }
            {
                QByteArray none;
                bool resume = false;
                Check(!c->chunks.Take(none, resume)); // stopped and empty: no wait
            }
            for (auto it = live.begin(); it != live.end(); ++it)
                if (it->get() == c) {
                    live.erase(it);
                    break;
                }
            break;
        case 2: { // the GUI thread reads a piece unless the queue is full
            if (!c)
                break;
            const qint64 before = c->chunks.Bytes();
            const bool full = c->chunks.PauseIfFull();
            Check(full == (before >= kLimit));
            if (full) {
                c->paused = true;
                break;
            }
            const int n = 1 + (arg * 37) % 2000;
            QByteArray piece(n, '\0');
            for (int i = 0; i < n; ++i) {
                piece[i] = char(c->next++);
                c->model.push_back(piece[i]);
            }
            c->chunks.Push(piece);
            Check(c->chunks.Bytes() == before + n);
            break;
        }
        case 3: { // the parse thread takes a chunk
            if (!c)
                break;
            QByteArray chunk;
            bool resume = false;
            const bool got = c->chunks.TryTake(chunk, resume);
            Check(got == !c->model.empty());
            for (char b : chunk) {
                Check(!c->model.empty() && c->model.front() == b);
                c->model.pop_front();
            }
            Check(c->chunks.Bytes() == qint64(c->model.size()));
            if (resume) {
                Check(c->paused && c->chunks.Bytes() < kLimit / 2);
                c->resumeAsked = true;
            }
            break;
        }
        case 4: // the GUI thread handles the parse thread's request to read again
            if (!c)
                break;
            Check(c->chunks.Resume() == c->paused);
            c->paused = false;
            c->resumeAsked = false;
            break;
        case 5: // a look at a slot
            Check(table.At(arg % kSlots) == nullptr || table.At(arg % kSlots)->slot == arg % kSlots);
            Check(table.At(-1) == nullptr && table.At(kSlots) == nullptr);
            break;
        }
        Check(table.Count() == int(live.size()));
        for (const auto& l : live)
            Check(l->chunks.Paused() == l->paused);
    }
    return 0;
}
