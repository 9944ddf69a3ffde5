#include "platform/ShowMessage.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QThread>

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
// screen; the rest are counted. The lock makes the hand-over from other threads plain.
struct NoticeState
{
    std::mutex lock;
    NoticeCounts counts;
    bool busy = false;                      // a message waits for the GUI thread or is shown
    std::optional<MessageRequest> waiting;  // the one message on its way to the GUI thread
    quint64 suppressedWhileBusy = 0;
    // Each presentation has its own token, so a late `closed` of an earlier one changes nothing.
    std::shared_ptr<bool> current;
};

NoticeState& Notice()
{
    static NoticeState state;
    return state;
}

void NoticeClosed(const std::shared_ptr<bool>& token)
{
    NoticeState& n = Notice();
    quint64 suppressed = 0;
    {
        std::lock_guard guard(n.lock);
        if (token != n.current || !n.busy)
            return;
        n.busy = false;
        n.current.reset();
        suppressed = std::exchange(n.suppressedWhileBusy, 0);
    }
    if (suppressed > 0)
        qCInfo(Log).noquote() << "message closed;" << suppressed << "further message(s) were logged only";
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

void PostMessageBox(const QString& text, const QString& caption, MessageIcon icon)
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
            ++n.counts.suppressed;
            ++n.suppressedWhileBusy;
            qCInfo(Log).noquote() << "message (not shown, one is open):" << request.text;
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
    QMetaObject::invokeMethod(app, &PresentWaitingNotice, Qt::QueuedConnection);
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
