#include "platform/ShowMessage.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>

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

struct NoticeState
{
    NoticeCounts counts;
    bool open = false;
    quint64 suppressedWhileOpen = 0;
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
    if (token != n.current || !n.open)
        return;
    n.open = false;
    n.current.reset();
    if (n.suppressedWhileOpen > 0)
        qCInfo(Log).noquote() << "message closed;" << n.suppressedWhileOpen << "further message(s) were logged only";
    n.suppressedWhileOpen = 0;
}

// Runs on the GUI thread.
void PresentNotice(const MessageRequest& request)
{
    NoticeState& n = Notice();
    ++n.counts.posted;
    if (n.open) {
        ++n.counts.suppressed;
        ++n.suppressedWhileOpen;
        qCInfo(Log).noquote() << "message (not shown, one is open):" << request.text;
        return;
    }
    qCInfo(Log).noquote() << "message:" << request.text;
    if (!Presenter() && !Handler())
        return;
    ++n.counts.shown;
    n.open = true;
    auto token = std::make_shared<bool>(true);
    n.current = token;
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

MessageHandler SetMessageHandler(MessageHandler handler)
{
    MessageHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

NoticePresenter SetNoticePresenter(NoticePresenter presenter)
{
    NoticePresenter previous = std::move(Presenter());
    Presenter() = std::move(presenter);
    return previous;
}

void SetMessageCaption(const QString& caption)
{
    DefaultCaption() = caption;
}

void PostMessageBox(const QString& text, const QString& caption, MessageIcon icon)
{
    MessageRequest request{text, caption.isEmpty() ? DefaultCaption() : caption, MessageButtons::Ok, icon, nullptr};
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        PresentNotice(request);
        return;
    }
    QMetaObject::invokeMethod(app, [request] { PresentNotice(request); }, Qt::QueuedConnection);
}

NoticeCounts GetNoticeCounts()
{
    return Notice().counts;
}

bool NoticeBoxOpen()
{
    return Notice().open;
}

} // namespace platform
