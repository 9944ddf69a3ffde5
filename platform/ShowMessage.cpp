#include "platform/ShowMessage.h"

#include "platform/Logging.h"

#include <QApplication>
#include <QMessageBox>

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

} // namespace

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
