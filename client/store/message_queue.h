#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fiscora::client::store {

/// Texts waiting to be shown as balloons, first in first out. Any thread may push; the timer
/// tick takes one text per tick.
class MessageQueue
{
public:
    void push(std::string text)
    {
        const std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
    }

    /// The oldest text, removed from the queue; nullopt when empty.
    std::optional<std::string> pop()
    {
        const std::lock_guard lock(m_mutex);
        if (m_texts.empty())
            return std::nullopt;
        std::string text = std::move(m_texts.front());
        m_texts.pop_front();
        return text;
    }

    bool empty() const
    {
        const std::lock_guard lock(m_mutex);
        return m_texts.empty();
    }

    std::size_t size() const
    {
        const std::lock_guard lock(m_mutex);
        return m_texts.size();
    }

    /// A copy of the waiting texts, oldest first.
    std::vector<std::string> snapshot() const
    {
        const std::lock_guard lock(m_mutex);
        return {m_texts.begin(), m_texts.end()};
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_texts.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_texts;
};

} // namespace fiscora::client::store
