#pragma once

// The data module's per-key settings cache (private to the store).
#include <array>
#include <optional>
#include <string>

#include "client/store/tdm_main.h"

namespace fiscora::client::store {

struct TdmMain::SettingsCache
{
    static constexpr std::size_t kSize =
        static_cast<std::size_t>(SettingId::AlertRetrySeconds) + 1; // the last key
    std::array<std::optional<std::string>, kSize> texts;
    std::array<std::optional<std::int64_t>, kSize> numbers;

    static std::size_t slot(SettingId id) { return static_cast<std::size_t>(id); }
};

} // namespace fiscora::client::store
