#pragma once
// The call log of a fake bridge, its base class: each call of the backend is logged and
// counted by name, so a test can read the sequence, wait for a call, make a call's n-th
// occurrence fail, or run an action of its own when that occurrence begins.
//
// The fake guards its own state with the log's mutex, so a call is logged in the same locked
// stretch in which the fake changes its state; the test's action runs with that mutex
// released, so it may call the fake itself.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

template <class Failure>
class FakeCallLog
{
public:
    // `polling` names the calls ControlCalls leaves out: entries equal to a name, or a name
    // followed by its arguments in brackets.
    explicit FakeCallLog(std::vector<std::string> polling) : m_polling(std::move(polling)) {}

    // Runs `action` on the calling thread when the `occurrence`-th call named `name` begins
    // (counted since the last ClearLog), before the call does anything but being logged.
    void OnCall(const std::string& name, int occurrence, std::function<void()> action)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_actions[{name, occurrence}] = std::move(action);
    }
    // Adds a line of the test's own to the log, for example when a reader ended.
    void Mark(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_log.push_back(text);
        m_changed.notify_all();
    }

    // ---- Inspection
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_log;
    }
    // The log without the polling calls.
    std::vector<std::string> ControlCalls() const
    {
        std::vector<std::string> calls = Calls();
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [this](const std::string& call) { return Polling(call); }),
                    calls.end());
        return calls;
    }
    int CallCount(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return CountLocked(name);
    }
    // Waits, without running the event loop, until `name` was called `count` times.
    bool WaitForCalls(const std::string& name, int count, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return CountLocked(name) >= count; });
    }

protected:
    struct Entered
    {
        int step = 0;                   // the call's place since the last ClearLocked, from 1
        std::optional<Failure> failure; // set by FailCall for this occurrence
    };
    // With m_mutex held by `lock`: logs `entry` as a call of `name`, counts it,
    // wakes WaitForCalls, takes the failure set for this occurrence and runs its action (the
    // lock released meanwhile).
    Entered Enter(std::unique_lock<std::mutex>& lock, const std::string& name, const std::string& entry)
    {
        Entered entered;
        m_log.push_back(entry);
        entered.step = ++m_steps;
        const int occurrence = ++m_counts[name];
        if (const auto it = m_failures.find({name, occurrence}); it != m_failures.end())
            entered.failure = it->second;
        m_changed.notify_all();
        if (const auto it = m_actions.find({name, occurrence}); it != m_actions.end()) {
            std::function<void()> action = std::move(it->second);
            m_actions.erase(it);
            lock.unlock();
            action();
            lock.lock();
        }
        return entered;
    }

    // The `occurrence`-th call (from 1, since the last ClearLocked) named `name` fails.
    void ScriptFailure(const std::string& name, int occurrence, Failure failure)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failures[{name, occurrence}] = failure;
    }
    void ClearScriptedFailures()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failures.clear();
    }
    // With m_mutex held: forgets the log, the counts and the steps.
    void ClearLocked()
    {
        m_log.clear();
        m_counts.clear();
        m_steps = 0;
    }

    // Guards the log and the fake's own state.
    mutable std::mutex m_mutex;

private:
    int CountLocked(const std::string& name) const
    {
        const auto it = m_counts.find(name);
        return it == m_counts.end() ? 0 : it->second;
    }
    bool Polling(const std::string& call) const
    {
        return std::any_of(m_polling.begin(), m_polling.end(), [&](const std::string& name) {
            return call == name || call.rfind(name + "(", 0) == 0;
        });
    }

    const std::vector<std::string> m_polling;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_log;
    std::map<std::string, int> m_counts;
    int m_steps = 0;
    std::map<std::pair<std::string, int>, Failure> m_failures;
    std::map<std::pair<std::string, int>, std::function<void()>> m_actions;
};

} // namespace testsupport
