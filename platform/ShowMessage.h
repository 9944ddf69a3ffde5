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

// A message caused by a machine, a peer, a worker or a timer rather than by the user's own
// action. It never blocks and never nests: the box is shown without an event loop of its
// own, at most one such box is open at a time, and while it is open further messages are
// only logged and counted (never queued as boxes), so outside input cannot stack windows.
// Every message is logged. Any thread may call it; the box is raised on the GUI thread.
// With a handler installed the handler gets the request in place of the box.
void PostMessageBox(const QString& text, const QString& caption = QString(),
                    MessageIcon icon = MessageIcon::Warning);

struct NoticeCounts
{
    quint64 posted = 0;     // every PostMessageBox that reached the GUI thread
    quint64 shown = 0;      // boxes opened (or requests given to the handler)
    quint64 suppressed = 0; // logged only, because a box was open
};
NoticeCounts GetNoticeCounts();
// True while the notice box is on the screen.
bool NoticeBoxOpen();

} // namespace platform
