#pragma once
// The one message box of the programs. Every shown message is also written to the
// program's log. Tests install a handler that records the text and gives the answer.
// Only the GUI thread may call ShowMessage.
#include <QString>
#include <functional>

class QWidget;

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
};

using MessageHandler = std::function<MessageAnswer(const MessageRequest&)>;

// Shows the message modally over `parent` (or the active window) and returns the answer.
MessageAnswer ShowMessage(const QString& text, const QString& caption = QString(),
                          MessageButtons buttons = MessageButtons::Ok, MessageIcon icon = MessageIcon::None,
                          QWidget* parent = nullptr);

// Replaces the box with `handler` (an empty handler restores the box); returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

// The caption used when a call gives none, normally the program's name.
void SetMessageCaption(const QString& caption);

} // namespace platform
