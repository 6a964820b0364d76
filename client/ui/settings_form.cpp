/*
 * Moves settings between the store and the plain SettingsValues record, and holds the decisions
 * around them: which environments to offer, whether the web service fields are usable, and what an
 * environment switch clears. The functions keep no state of their own; whatever lasts is in the
 * TdmMain passed in. Saving does not validate, so checkWebServerValues has to pass before
 * saveSettingsValues is called. The environment list and its index belong together, because the
 * index fallback relies on the list's order.
 */
#include "client/ui/settings_form.h"

#include "client/pipeline/mirror_sync.h"
#include "client/store/tdm_main.h"
#include "common/text_codec.h"

namespace fiscora::client::ui {

std::vector<EnvironmentChoice>
environmentChoices(std::string_view storedUri, std::string_view productionUrl, std::string_view testUrl)
{
    std::vector<EnvironmentChoice> choices{
        {std::string(productionUrl), std::string(productionUrl) + " (Éles környezet)"},
        {std::string(testUrl), std::string(testUrl) + " (Teszt környezet)"},
    };
    // The custom entry goes last, at index 2, so production stays at 0 and test at 1, as
    // environmentIndex expects.
    if (!storedUri.empty() && storedUri != productionUrl && storedUri != testUrl)
        choices.push_back({std::string(storedUri), std::string(storedUri) + " (Egyéni környezet)"});
    return choices;
}

int environmentIndex(const std::vector<EnvironmentChoice>& choices, std::string_view storedUri)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].baseUrl == storedUri)
            return static_cast<int>(i);
    }
    // A list built from the same non-empty address always contains it, so this fallback serves an
    // empty address, which gives 0, or a list built for another address.
    return storedUri.find("-test") != std::string_view::npos ? 1 : 0;
}

SettingsValues loadSettingsValues(store::TdmMain& dm)
{
    SettingsValues values;
    values.xmlPath = dm.xmlPath();
    values.startMinimized = dm.startMinimized();
    values.markWarning = dm.markWarning();
    values.serverUri = dm.serverUri();
    values.commInterface = dm.commInterface();
    values.apiVersion = dm.apiVersion();
    values.serverTimeout = dm.serverTimeout();
    values.popupMessage = dm.popupMessage();
    values.webServerEnabled = dm.webServerEnabled();
    values.webServerPort = dm.webServerPort();
    values.webServerUser = dm.webServerUser();
    values.webServerPassword = dm.webServerPassword();
    return values;
}

void saveSettingsValues(store::TdmMain& dm, const SettingsValues& values)
{
    dm.setXmlPath(values.xmlPath);
    dm.setStartMinimized(values.startMinimized);
    dm.setMarkWarning(values.markWarning);
    dm.setServerUri(values.serverUri);
    dm.setCommInterface(values.commInterface);
    dm.setServerTimeout(values.serverTimeout);
    dm.setPopupMessage(values.popupMessage);
    dm.setWebServerEnabled(values.webServerEnabled);
    dm.setWebServerPort(values.webServerPort);
    dm.setWebServerUser(values.webServerUser);
    dm.setWebServerPassword(values.webServerPassword);
    dm.setTextSetting(store::SettingId::ApiVersion, values.apiVersion);
}

bool clearInvoicesForNewEnvironment(store::TdmMain& dm)
{
    dm.DeleteAllInvoices();
    if (!dm.IsStatusMirrorEnabled())
        return true;
    // Runs after the deletion so that the files are written from an empty invoice list; when it
    // fails, the invoices are already gone.
    if (pipeline::CreateStatusMirrorFiles(dm))
        return true;
    dm.showError("A DBF fájlokat nem sikerült létrehozni!\r\n"
                 "Kérem vegye fel a kapcsolatot a számlázó program fejlesztőjével.");
    dm.userPort().requestTermination();
    return false;
}

WebServerProblem checkWebServerValues(const SettingsValues& values)
{
    if (!values.webServerEnabled)
        return {};
    // The checks run in field order and stop at the first problem: a blank name together with port
    // 0 reports field 0, not 2.
    if (trimBlanks(values.webServerUser).empty())
        return {"A webszerver engedélyezéséhez meg kell adni a felhasználó nevét!", 0};
    if (values.webServerPassword.empty())
        return {"A webszerver engedélyezéséhez meg kell adni a jelszót!", 1};
    if (values.webServerPort < 1 || values.webServerPort > 65535)
        return {"A webszerver portja 1 és 65535 közötti szám lehet!", 2};
    return {};
}

} // namespace fiscora::client::ui
