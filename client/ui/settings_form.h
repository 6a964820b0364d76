#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::ui {

/// One entry of the settings dialog's environment list: the base address it stores in
/// SERVER_URI and the text it shows.
struct EnvironmentChoice
{
    std::string baseUrl;
    std::string label;
};

/// The environments the dialog offers: the production endpoint (" (Éles környezet)"), the test
/// endpoint (" (Teszt környezet)") and, when the stored address is neither (a simulator, a
/// proxy), that address itself (" (Egyéni környezet)"), so that confirming the dialog never
/// replaces an address the dialog did not show.
std::vector<EnvironmentChoice>
environmentChoices(std::string_view storedUri, std::string_view productionUrl, std::string_view testUrl);

/// The entry of `choices` that `storedUri` selects: the exact address when listed, else the
/// test entry when the address contains "-test", else the first.
int environmentIndex(const std::vector<EnvironmentChoice>& choices, std::string_view storedUri);

/// The values of the dialog's pages that OK stores.
struct SettingsValues
{
    std::string xmlPath;
    bool startMinimized = true;
    bool markWarning = true;
    std::string serverUri;
    int commInterface = 0;
    std::string apiVersion = "1.0"; // SYSTEM / API_VERSION: "1.0" or "3.0"
    int serverTimeout = 5;
    bool popupMessage = true;
    bool webServerEnabled = false;
    int webServerPort = 8000;
    std::string webServerUser;
    std::string webServerPassword;
};

/// The stored values as the dialog loads them.
SettingsValues loadSettingsValues(store::TdmMain& dm);

/// Writes the values in the order XML_PATH, START_MINIMIZED, MARK_WARNING, SERVER_URI,
/// COMM_INTERFACE, SERVER_TIMEOUT, POPUP_MESSAGE, WEB_SERVER_ENABLED, WEB_SERVER_PORT,
/// WEB_SERVER_USER, WEB_SERVER_PASSWORD, API_VERSION; a failing write is shown and the others
/// still run.
void saveSettingsValues(store::TdmMain& dm, const SettingsValues& values);

/// After an environment switch confirmed with Yes: deletes every invoice and, when the status
/// table is on, writes its files anew and empty. False when the status table could not be
/// written (the message has been shown and the end of the program requested).
bool clearInvoicesForNewEnvironment(store::TdmMain& dm);

/// The web service serves the invoice list to the local network: enabled, it needs a user name
/// and a password, and a port it can listen on. The message for the first problem and its field
/// (0 user, 1 password, 2 port); an empty message when there is none.
struct WebServerProblem
{
    std::string message;
    int field = -1;
};

WebServerProblem checkWebServerValues(const SettingsValues& values);

/// The letters a web user name may hold.
inline constexpr std::string_view kWebUserLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzÉÍÓŐÖÚŰÜéíóőöúűü";

} // namespace fiscora::client::ui
