#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fiscora::fuzz {

/// Splits one fuzzer input into the values a target needs: single bytes, and texts that end at a
/// separator byte (so that the fuzzer can grow and shrink each one independently).
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size)
    {}

    bool empty() const { return m_rest.empty(); }

    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const auto value = static_cast<std::uint8_t>(m_rest.front());
        m_rest.remove_prefix(1);
        return value;
    }

    /// The text up to the next 0xFF byte (which is dropped), or the rest.
    std::string_view text()
    {
        const auto end = m_rest.find('\xFF');
        const std::string_view value = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        return value;
    }

    std::string_view rest()
    {
        const std::string_view value = m_rest;
        m_rest = {};
        return value;
    }

private:
    std::string_view m_rest;
};

} // namespace fiscora::fuzz

/// A property that must hold for every input: a violation aborts, so that the fuzzer keeps the
/// input as a crash.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            __builtin_fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);    \
            __builtin_abort();                                                                               \
        }                                                                                                    \
    } while (false)
