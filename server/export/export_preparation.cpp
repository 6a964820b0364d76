/*
 * Runs the steps needed before an export pass and stops at the first that fails, leaving in the
 * result what was reached. The identity is written before the client is started or woken, and the
 * path is sent last, once a client should be there to take it.
 */
#include "server/export/export_preparation.h"

#include "common/text_codec.h"
#include "server/registry/server_config.h"

namespace fiscora::server::exporter {

namespace {

constexpr std::string_view kStartFailedText = "A Fiscora programot nem sikerült elindítani!";

void showError(UserPort& userPort, std::string_view text)
{
    userPort.messageBox(text, registry::kApplicationTitle, MessageIcon::Error);
}

} // namespace

Preparation PrepareExport(const PreparationInput& input, UserPort& userPort)
{
    Preparation result;
    std::error_code ec;
    if (trimBlanks(input.dropFolder).empty() || !std::filesystem::is_directory(input.dropFolder, ec))
        return result;
    result.dropFolderValid = true;
    if (!input.anyDatabaseEnabled)
        return result;

    if (const std::string error = WriteSoftwareIdentity(input.programFolder, input.identity);
        !error.empty()) {
        showError(userPort, error);
        return result;
    }

    const ClientHandOver handOver =
        StartOrWakeClient(input.programFolder, input.dropFolder, input.clientMode);
    if (!handOver.ok) {
        std::string text(kStartFailedText);
        // A failed start returns this same sentence, which would otherwise appear twice; a missing
        // program adds its own second line.
        if (handOver.message != kStartFailedText)
            text += "\r\n" + handOver.message;
        showError(userPort, text);
        return result;
    }
    result.clientStarted = handOver.started;
    // The wait's result can be ignored, because the send below checks the channel itself.
    if (handOver.started && input.clientStartWait.count() > 0)
        waitForClientWindow(input.clientStartWait);
    result.pathDelivered = SendDropFolderPath(input.senderId, input.dropFolder);
    // An undelivered path shows no message box; this flag reports it instead.
    result.awaitingClient = !result.pathDelivered;
    result.ok = result.pathDelivered;
    return result;
}

} // namespace fiscora::server::exporter
