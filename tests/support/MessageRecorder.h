#pragma once
// Replaces the message box for a test: records every message and gives scripted answers
// (Ok, or the next answer queued), then restores the previous handlers.
#include "platform/ShowMessage.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

namespace testsupport {

class MessageRecorder
{
public:
    MessageRecorder() = default;
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void Answer(platform::MessageAnswer answer) { m_answers.push_back(answer); }
    const QStringList& Texts() const { return m_texts; }
    const std::vector<platform::MessageRequest>& Requests() const { return m_requests; }
    // Forgets what was recorded (a start that was given up and made again).
    void Clear()
    {
        m_requests.clear();
        m_texts.clear();
    }

private:
    void Record(const platform::MessageRequest& r)
    {
        m_requests.push_back(r);
        m_texts.append(r.text);
    }
    // A shown message takes the next scripted answer; a posted one has none to give.
    platform::MessageAnswer Answered(const platform::MessageRequest& r)
    {
        Record(r);
        if (m_answers.empty())
            return platform::MessageAnswer::Ok;
        const platform::MessageAnswer a = m_answers.front();
        m_answers.pop_front();
        return a;
    }

    std::deque<platform::MessageAnswer> m_answers;
    std::vector<platform::MessageRequest> m_requests;
    QStringList m_texts;
    // Declared last, so the previous handlers are back before the records go.
    platform::ScopedMessageHandler m_handler{
        [this](const platform::MessageRequest& r) { return Answered(r); }};
    // Posted messages are recorded too, each taken off the screen at once.
    platform::ScopedNoticePresenter m_presenter{
        [this](const platform::MessageRequest& r, std::function<void()> closed) {
            Record(r);
            closed();
        }};
};

} // namespace testsupport
