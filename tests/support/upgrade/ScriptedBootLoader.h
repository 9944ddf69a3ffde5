#pragma once
// The board's boot loader, scripted, on the master side of a pseudo-terminal: answers the
// probe 'A', echoes each header byte, and after the reopen takes READY, the ten ERASE frames,
// START, the 1024-byte blocks, END and the trailer, acknowledging each. Everything it read is
// kept for the test, with the line speed seen when READY arrived.
#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class ScriptedBootLoader
{
public:
    // The phases of the conversation, numbered as the host's boot steps.
    enum Phase : int
    {
        kPhaseProbe = 10,
        kPhaseHeader,
        kPhaseReady,
        kPhaseErase,
        kPhaseStart,
        kPhaseBlocks,
        kPhaseEnd,
        kPhaseTrailer,
    };

    struct Script
    {
        int headerSize = 0;  // bytes of the .UPH
        int extraEchoes = 0; // more echo bytes after the last header byte's
        int trailerSize = 4; // bytes after END's acknowledgement
        bool answerProbe = true;
        int refuseAtStep = 0; // kPhaseErase to kPhaseTrailer: that phase's first answer is a refusal
        bool keepLog = true;  // false: blocks are counted, not kept (benchmarks)
    };

    ScriptedBootLoader(int masterFd, Script script);
    ~ScriptedBootLoader();
    ScriptedBootLoader(const ScriptedBootLoader&) = delete;
    ScriptedBootLoader& operator=(const ScriptedBootLoader&) = delete;

    // True once the trailer was acknowledged (or the script ended by its refusal).
    bool Done() const { return m_done.load(); }
    // Where the conversation stands (a Phase).
    int Step() const { return m_step.load(); }
    int BlockCount() const { return m_blocks.load(); }

    // What arrived (valid once Done, or at any time under the lock of the accessors).
    QByteArray Header() const;
    std::vector<QByteArray> Frames() const; // READY, ERASE x10, START, END in order
    std::vector<QByteArray> Blocks() const;
    QByteArray Trailer() const;
    // Line speed (cfgetospeed of the master) when the probe and READY arrived.
    unsigned ProbeSpeed() const { return m_probeSpeed.load(); }
    unsigned ReadySpeed() const { return m_readySpeed.load(); }
    // Bytes read while no opening of the slave was expected (the reopen gap).
    int BytesInGap() const { return m_gapBytes.load(); }

private:
    void Run();
    bool TakeProbe();
    bool TakeHeader();
    bool TakeReady();
    bool TakeErase();
    bool TakeStart();
    bool TakeBlocks(QByteArray& end);
    bool TakeTrailer();
    void LogFrame(const QByteArray& frame);
    // Reads exactly `n` bytes; false when stopped.
    bool ReadExactly(int n, QByteArray& out);
    bool WriteAll(const QByteArray& bytes);
    bool Answer(int step);

    const int m_fd;
    const Script m_script;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_step{kPhaseProbe};
    std::atomic<int> m_blocks{0};
    std::atomic<unsigned> m_probeSpeed{0};
    std::atomic<unsigned> m_readySpeed{0};
    std::atomic<int> m_gapBytes{0};
    mutable std::mutex m_lock;
    QByteArray m_header;
    std::vector<QByteArray> m_frames;
    std::vector<QByteArray> m_blockLog;
    QByteArray m_trailer;
    std::thread m_thread;
};

} // namespace testsupport
