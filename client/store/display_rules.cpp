/*
 * Turns optional column values into list text; a present but empty string stays empty, and only an
 * absent one becomes the dash.
 */
#include "client/store/display_rules.h"

#include "common/date_time.h"

namespace fiscora::client::store {

std::string displayText(const std::optional<std::string>& value)
{
    return value ? *value : std::string("-");
}

std::string displayTimestamp(const std::optional<std::string>& storedUtc)
{
    if (!storedUtc)
        return "-";
    const auto time = parseStoreTimestamp(*storedUtc);
    return time ? formatLocalDisplay(*time) : *storedUtc;
}

} // namespace fiscora::client::store
