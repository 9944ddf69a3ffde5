#pragma once
// The message function of the programs. Every message is written to the program's log.
// Where it is shown is up to the handlers a program installs at start-up (the programs
// install message boxes from widgets/); with none installed a message is only logged, so
// core code can report to the user without knowing about windows. Tests replace the
// handlers for their own span with the scoped overrides below, which put the program's
// handlers back when they go.
#include <QString>
#include <functional>
#include <utility>

class QObject;

namespace platform {

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageAnswer { Ok, Cancel, Yes, No, Retry };

struct MessageRequest
{
    QString text;
    QString caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    QObject* parent = nullptr; // the window to show over; null for the active one
};

// Answers a request: shows it modally and returns what the user chose.
using MessageHandler = std::function<MessageAnswer(const MessageRequest&)>;

// Shows a request without waiting for it. The presenter calls `closed` once the message is
// gone (immediately when it is not kept on the screen).
using NoticePresenter = std::function<void(const MessageRequest&, std::function<void()> closed)>;

// A message that answers the user's own action: shown modally (over `parent` or the active
// window) and the answer returned. Only the GUI thread may call it. With no handler it is
// logged and the first button's answer is returned.
MessageAnswer ShowMessage(const QString& text, const QString& caption = QString(),
                          MessageButtons buttons = MessageButtons::Ok, MessageIcon icon = MessageIcon::None,
                          QObject* parent = nullptr);

// Installs the handlers the program keeps for its whole run (ShowMessage's handler and
// PostMessageBox's presenter); done once at start-up.
void InstallMessageHandlers(MessageHandler handler, NoticePresenter presenter);

// Installs `hook` in the layer that keeps hooks of its type and returns the one it replaced.
// Each layer with a hook defines it for its hook's type (this one for the two below).
template <typename Hook> Hook InstallHook(Hook hook);
template <> MessageHandler InstallHook<MessageHandler>(MessageHandler hook);
template <> NoticePresenter InstallHook<NoticePresenter>(NoticePresenter hook);

// Replaces a hook of a layer while it lives and puts the previous one back when it goes;
// overrides end in the reverse order of their start. ScopedMessageHandler replaces
// ShowMessage's handler (an empty one leaves messages logged only), ScopedNoticePresenter
// PostMessageBox's presenter (an empty one hands posted messages to the handler).
template <typename Hook> class ScopedOverride
{
public:
    explicit ScopedOverride(Hook hook) : m_previous(InstallHook<Hook>(std::move(hook))) {}
    ~ScopedOverride() { InstallHook<Hook>(std::move(m_previous)); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Hook m_previous;
};
using ScopedMessageHandler = ScopedOverride<MessageHandler>;
using ScopedNoticePresenter = ScopedOverride<NoticePresenter>;

// The caption used when a call gives none, normally the program's name.
void SetMessageCaption(const QString& caption);

// Who a posted message answers. A machine, a peer, a worker or a timer can send without end,
// so what they cause shows one box at a time and the rest are logged only. The result of what
// the operator started (an export finished or failed, a save failed, a load refused) answers
// one click and must not be lost: it waits for the open box and shows after it, in order.
enum class MessageOrigin { Machine, User };

// A message that is shown without blocking the caller. It never nests: the presenter shows it
// without an event loop of its own, and at most one posted message is on the screen at a
// time. What comes while one is open depends on its origin:
// - Machine: logged and counted only (never queued), so outside input cannot stack windows;
// - User: kept, and shown from the event loop once the open box (and every user message
//   waiting before it) has closed. An identical message already waiting is not kept twice,
//   and at most kMaxWaitingNotices wait; past that a message is logged and counted only.
// While user messages wait, machine messages are logged only, as while a box is open.
// With no presenter the message handler gets the request (and its answer is dropped); with
// neither it is only logged.
//
// Call it on the GUI thread: a worker or reader thread hands its message to its window
// through the hand-over it already uses (machinelink::WorkerHandOver, machinelink::HandOver),
// and the window posts it. A call from another thread is not lost: it is counted in
// `offGuiThread`, logged as a warning and shown from the GUI thread's event loop, like the rest.
void PostMessageBox(const QString& text, const QString& caption = QString(),
                    MessageIcon icon = MessageIcon::Warning, MessageOrigin origin = MessageOrigin::Machine);

// How many user messages wait at most behind the open box: far more than one operator
// starts while a box is open, few enough that a fault repeating results cannot bury the operator in boxes.
inline constexpr int kMaxWaitingNotices = 32;

struct NoticeCounts
{
    quint64 posted = 0;       // every PostMessageBox call
    quint64 shown = 0;        // messages given to the presenter (or the handler)
    quint64 suppressed = 0;   // machine messages logged only, because a message was open or waited
    quint64 offGuiThread = 0; // posted from a thread other than the GUI thread
    quint64 queued = 0;       // user messages kept to show after the open one
    quint64 folded = 0;       // user messages not kept, the same one already waiting
    quint64 overflowed = 0;   // user messages logged only, kMaxWaitingNotices already waiting
};
NoticeCounts GetNoticeCounts();
// True while a posted message is on the screen.
bool NoticeBoxOpen();

} // namespace platform
