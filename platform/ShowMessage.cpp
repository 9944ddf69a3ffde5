#include "platform/ShowMessage.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {
namespace {

MessageHandler& Handler()
{
    static MessageHandler handler;
    return handler;
}

NoticePresenter& Presenter()
{
    static NoticePresenter presenter;
    return presenter;
}

QString& DefaultCaption()
{
    static QString caption;
    return caption;
}

MessageAnswer FirstAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
    case MessageButtons::OkCancel: return MessageAnswer::Ok;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel: return MessageAnswer::Yes;
    case MessageButtons::RetryCancel: return MessageAnswer::Retry;
    }
    return MessageAnswer::Ok;
}

// What PostMessageBox keeps: one message at most waits for the GUI thread or is on the
// screen, the user's results wait behind it in order, and the rest are counted. The lock
// makes the hand-over from other threads plain.
struct NoticeState
{
    std::mutex lock;
    NoticeCounts counts;
    bool busy = false;                      // a message waits for the GUI thread or is shown
    std::optional<MessageRequest> waiting;  // the one message on its way to the GUI thread
    std::deque<MessageRequest> queued;      // user messages to show after it; never kept when idle
    quint64 suppressedWhileBusy = 0;
    // Each presentation has its own token, so a late `closed` of an earlier one changes nothing.
    std::shared_ptr<bool> current;
};

NoticeState& Notice()
{
    static NoticeState state;
    return state;
}

bool SameMessage(const MessageRequest& a, const MessageRequest& b)
{
    return a.text == b.text && a.caption == b.caption && a.icon == b.icon;
}

void PresentWaitingNotice();

// Hands the message that waits to the GUI thread's event loop, so it is never shown from
// inside the caller (a closing box, another thread). Without an application it is shown now.
void PresentLater()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &PresentWaitingNotice, Qt::QueuedConnection);
    else
        PresentWaitingNotice();
}

void NoticeClosed(const std::shared_ptr<bool>& token)
{
    NoticeState& n = Notice();
    quint64 suppressed = 0;
    bool next = false;
    {
        std::lock_guard guard(n.lock);
        if (token != n.current || !n.busy)
            return;
        n.current.reset();
        suppressed = std::exchange(n.suppressedWhileBusy, 0);
        next = !n.queued.empty();
        if (next) {
            n.waiting = std::move(n.queued.front());
            n.queued.pop_front();
        }
        n.busy = next;
    }
    if (suppressed > 0)
        qCInfo(Log).noquote() << "message closed;" << suppressed << "further message(s) were logged only";
    if (next)
        PresentLater();
}

// Takes the message that waits and shows it. Runs on the GUI thread.
void PresentWaitingNotice()
{
    NoticeState& n = Notice();
    MessageRequest request;
    auto token = std::make_shared<bool>(true);
    {
        std::lock_guard guard(n.lock);
        if (!n.waiting)
            return;
        request = std::move(*n.waiting);
        n.waiting.reset();
        if (!Presenter() && !Handler()) {
            // Nothing can show them any more; each was logged when it was posted.
            n.queued.clear();
            n.busy = false;
            return;
        }
        ++n.counts.shown;
        n.current = token;
    }
    if (Presenter()) {
        Presenter()(request, [token] { NoticeClosed(token); });
    } else {
        Handler()(request);
        NoticeClosed(token);
    }
}

// Decides, under the lock, what becomes of a message posted while another is open or waits.
void HoldWhileBusy(NoticeState& n, MessageRequest request, MessageOrigin origin)
{
    if (origin == MessageOrigin::Machine) {
        ++n.counts.suppressed;
        ++n.suppressedWhileBusy;
        qCInfo(Log).noquote() << "message (not shown, one is open):" << request.text;
        return;
    }
    const auto same = [&](const MessageRequest& r) { return SameMessage(r, request); };
    if ((n.waiting && same(*n.waiting)) || std::any_of(n.queued.begin(), n.queued.end(), same)) {
        ++n.counts.folded;
        qCInfo(Log).noquote() << "message (already waiting to be shown):" << request.text;
        return;
    }
    if (n.queued.size() >= std::size_t(kMaxWaitingNotices)) {
        ++n.counts.overflowed;
        qCWarning(Log).noquote() << "message (not shown," << n.queued.size() << "already wait):" << request.text;
        return;
    }
    ++n.counts.queued;
    qCInfo(Log).noquote() << "message (shown after the open one):" << request.text;
    n.queued.push_back(std::move(request));
}

} // namespace

MessageAnswer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons, MessageIcon icon,
                          QObject* parent)
{
    MessageRequest request{text, caption.isEmpty() ? DefaultCaption() : caption, buttons, icon, parent};
    qCInfo(Log).noquote() << "message:" << request.text;
    if (Handler())
        return Handler()(request);
    return FirstAnswer(buttons);
}

void InstallMessageHandlers(MessageHandler handler, NoticePresenter presenter)
{
    Handler() = std::move(handler);
    Presenter() = std::move(presenter);
}

template <> MessageHandler InstallHook<MessageHandler>(MessageHandler hook)
{
    return std::exchange(Handler(), std::move(hook));
}

template <> NoticePresenter InstallHook<NoticePresenter>(NoticePresenter hook)
{
    return std::exchange(Presenter(), std::move(hook));
}

void SetMessageCaption(const QString& caption)
{
    DefaultCaption() = caption;
}

void PostMessageBox(const QString& text, const QString& caption, MessageIcon icon, MessageOrigin origin)
{
    MessageRequest request{text, caption.isEmpty() ? DefaultCaption() : caption, MessageButtons::Ok, icon, nullptr};
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = !app || QThread::currentThread() == app->thread();
    NoticeState& n = Notice();
    {
        std::lock_guard guard(n.lock);
        ++n.counts.posted;
        if (!onGuiThread)
            ++n.counts.offGuiThread;
        if (n.busy) {
            HoldWhileBusy(n, std::move(request), origin);
            return;
        }
        qCInfo(Log).noquote() << "message:" << request.text;
        n.busy = true;
        n.waiting = std::move(request);
    }
    if (onGuiThread) {
        PresentWaitingNotice();
        return;
    }
    // Posted from a worker that should have handed it to its window: still shown, from the
    // GUI thread's event loop, and said in the log so the caller can be found.
    qCWarning(Log).noquote() << "message posted from a thread other than the GUI thread:" << text;
    PresentLater();
}

NoticeCounts GetNoticeCounts()
{
    std::lock_guard guard(Notice().lock);
    return Notice().counts;
}

bool NoticeBoxOpen()
{
    std::lock_guard guard(Notice().lock);
    return Notice().busy && !Notice().waiting;
}

} // namespace platform
