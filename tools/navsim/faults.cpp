/*
 * Maps fault kinds to and from their names through one table, and hands out queued faults one use
 * at a time. A pushed entry keeps its place until its count is used up or the queue is cleared.
 * Each queue method holds the same mutex while it touches the entries.
 */
#include "tools/navsim/faults.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fiscora::tools::navsim {
namespace {

constexpr std::array<std::pair<FaultKind, std::string_view>, 8> kNames{{{FaultKind::Http500, "http500"},
                                                                        {FaultKind::Status, "status"},
                                                                        {FaultKind::Delay, "delay"},
                                                                        {FaultKind::Empty, "empty"},
                                                                        {FaultKind::Malformed, "malformed"},
                                                                        {FaultKind::Prefixed, "prefixed"},
                                                                        {FaultKind::Error, "error"},
                                                                        {FaultKind::Lost, "lost"}}};

} // namespace

std::string_view faultName(FaultKind kind)
{
    for (const auto& [k, name] : kNames)
        if (k == kind)
            return name;
    return "unknown";
}

std::optional<FaultKind> faultKindFromName(std::string_view name)
{
    for (const auto& [kind, n] : kNames)
        if (n == name)
            return kind;
    // Matching is exact and case-sensitive; "unknown" has no table entry, so it ends here too.
    return std::nullopt;
}

void FaultQueue::push(const Fault& fault)
{
    // Without this check, take would still hand out a zero-count entry once, and a negative count
    // would lower the total in pending.
    if (fault.count <= 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

std::optional<Fault> FaultQueue::take(std::string_view operation)
{
    const std::lock_guard lock(m_mutex);
    const auto applies = std::find_if(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
        // Entries for other operations are skipped but keep their position.
        return f.operation.empty() || f.operation == operation;
    });
    if (applies == m_faults.end())
        return std::nullopt;
    // Copied first, because erase invalidates the iterator. A count of 3 leaves 2 queued, and the
    // caller gets a copy with count 1.
    Fault fault = *applies;
    if (--applies->count <= 0)
        m_faults.erase(applies);
    fault.count = 1;
    return fault;
}

void FaultQueue::clear()
{
    const std::lock_guard lock(m_mutex);
    m_faults.clear();
}

int FaultQueue::pending() const
{
    const std::lock_guard lock(m_mutex);
    int total = 0;
    for (const Fault& fault : m_faults)
        total += fault.count;
    return total;
}

} // namespace fiscora::tools::navsim
