#include "platform/ShowMessage.h"

#include "platform/Logging.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace platform {
namespace {

MessageHandler& Handler()
{
    static MessageHandler handler;
    return handler;
}

QString& DefaultCaption()
{
    static QString caption;
    return caption;
}

QMessageBox::StandardButtons ToButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon ToIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

MessageAnswer FromButton(int button)
{
    switch (button) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    default: return MessageAnswer::Cancel;
    }
}

struct NoticeState
{
    NoticeCounts counts;
    QPointer<QMessageBox> box;
    bool inHandler = false;
    quint64 suppressedWhileOpen = 0;
};

NoticeState& Notice()
{
    static NoticeState state;
    return state;
}

void NoticeClosed()
{
    NoticeState& n = Notice();
    if (n.suppressedWhileOpen > 0)
        qCInfo(Log).noquote() << "message box closed;" << n.suppressedWhileOpen
                              << "further message(s) were logged only";
    n.suppressedWhileOpen = 0;
}

// Runs on the GUI thread.
void PresentNotice(const MessageRequest& request)
{
    NoticeState& n = Notice();
    ++n.counts.posted;
    if (n.box || n.inHandler) {
        ++n.counts.suppressed;
        ++n.suppressedWhileOpen;
        qCInfo(Log).noquote() << "message (not shown, a box is open):" << request.text;
        return;
    }
    qCInfo(Log).noquote() << "message:" << request.text;
    ++n.counts.shown;
    if (Handler()) {
        n.inHandler = true;
        Handler()(request);
        n.inHandler = false;
        NoticeClosed();
        return;
    }
    // A modeless box with no event loop of its own: the program keeps running under it and
    // nothing can open inside it.
    auto* box = new QMessageBox(ToIcon(request.icon), request.caption, request.text, QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QObject::destroyed, [] { NoticeClosed(); });
    n.box = box;
    box->show();
    box->raise();
}

} // namespace

void PostMessageBox(const QString& text, const QString& caption, MessageIcon icon)
{
    MessageRequest request{text, caption.isEmpty() ? DefaultCaption() : caption, MessageButtons::Ok, icon};
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(Log).noquote() << "message:" << text;
        return;
    }
    if (QThread::currentThread() == app->thread()) {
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
    return !Notice().box.isNull();
}

MessageAnswer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons, MessageIcon icon,
                          QWidget* parent)
{
    MessageRequest request{text, caption.isEmpty() ? DefaultCaption() : caption, buttons, icon};
    qCInfo(Log).noquote() << "message:" << request.text;
    if (Handler())
        return Handler()(request);

    QMessageBox box(ToIcon(icon), request.caption, request.text, ToButtons(buttons),
                    parent ? parent : QApplication::activeWindow());
    return FromButton(box.exec());
}

MessageHandler SetMessageHandler(MessageHandler handler)
{
    MessageHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

void SetMessageCaption(const QString& caption)
{
    DefaultCaption() = caption;
}

} // namespace platform
