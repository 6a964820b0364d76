#pragma once

#include <string_view>

namespace fiscora {

/// Base URL of the tax authority's production Online Invoice API (the default of SERVER_URI).
inline constexpr std::string_view kProductionBaseUrl = "https://api.onlineszamla.nav.gov.hu";

/// Base URL of the tax authority's test Online Invoice API.
inline constexpr std::string_view kTestBaseUrl = "https://api-test.onlineszamla.nav.gov.hu";

/// Path of the API service (interface version 1.0) under the base URL.
inline constexpr std::string_view kServicePath = "invoiceService";

/// The authority's public site of the invoice reporting, whose front page carries its news.
inline constexpr std::string_view kPublicSiteUrl = "https://onlineszamla.nav.gov.hu";

} // namespace fiscora
