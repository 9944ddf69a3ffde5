#pragma once
// Replaces the message box for a test: records every message and gives scripted answers
// (Ok, or the next answer queued), then restores the previous handlers.
#include "platform/ShowMessage.h"

#include <QStringList>
#include <deque>

namespace testsupport {

class MessageRecorder
{
public:
    MessageRecorder()
    {
        m_previous = platform::SetMessageHandler([this](const platform::MessageRequest& r) {
            m_requests.push_back(r);
            m_texts.append(r.text);
            if (m_answers.empty())
                return platform::MessageAnswer::Ok;
            const platform::MessageAnswer a = m_answers.front();
            m_answers.pop_front();
            return a;
        });
        // Posted messages are recorded too, each taken off the screen at once.
        m_previousPresenter =
            platform::SetNoticePresenter([this](const platform::MessageRequest& r, std::function<void()> closed) {
                m_requests.push_back(r);
                m_texts.append(r.text);
                closed();
            });
    }
    ~MessageRecorder()
    {
        platform::SetMessageHandler(std::move(m_previous));
        platform::SetNoticePresenter(std::move(m_previousPresenter));
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void Answer(platform::MessageAnswer answer) { m_answers.push_back(answer); }
    const QStringList& Texts() const { return m_texts; }
    const std::vector<platform::MessageRequest>& Requests() const { return m_requests; }

private:
    platform::MessageHandler m_previous;
    platform::NoticePresenter m_previousPresenter;
    std::deque<platform::MessageAnswer> m_answers;
    std::vector<platform::MessageRequest> m_requests;
    QStringList m_texts;
};

} // namespace testsupport
