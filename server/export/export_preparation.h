#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common/user_port.h"
#include "server/export/client_handover.h"
#include "server/export/software_identity.h"

namespace fiscora::server::exporter {

/// What the export preparation needs to know.
struct PreparationInput
{
    std::filesystem::path programFolder; // the server's folder: the client and Fiscora.ini live here
    std::string dropFolder;              // the path field (PARAMETERS/XMLPath)
    bool anyDatabaseEnabled = false;
    ClientStartMode clientMode = ClientStartMode::Desktop;
    SoftwareIdentity identity;
    std::uint64_t senderId = 0; // stands for the server's window handle
    /// How long to wait for a client started just now to open its control channel before the
    /// drop-folder path is sent. Zero where nothing may block (a window's thread): the caller then
    /// sends the path again later (`SendDropFolderPath`) while `awaitingClient` holds.
    std::chrono::milliseconds clientStartWait = std::chrono::seconds(15);
};

/// The outcome of `PrepareExport`.
struct Preparation
{
    bool ok = false;              // the cycle may be started: the client has the drop-folder path
    bool dropFolderValid = false; // the path field is white (else light red)
    bool clientStarted = false;   // a client process was started
    bool pathDelivered = false;   // the client acknowledged the drop-folder path
    bool awaitingClient = false;  // the client was started or woken but has not taken the path yet
};

/// `PrepareExport`: checks the drop folder (blank or missing: not valid, the folder is not
/// created) and that a database is enabled, writes the client's software identity, starts or
/// wakes the client and sends it the drop-folder path. The client's failures are shown as
/// "A Fiscora programot nem sikerült elindítani!" followed by the specific reason.
///
/// A client started just now is given `clientStartWait` to open its control channel, so that
/// it receives the path on its first start too instead of missing it. The export counts as
/// prepared only when the client acknowledged the path: until then nothing may be handed over,
/// since the client would not look into the folder.
Preparation PrepareExport(const PreparationInput& input, UserPort& userPort);

} // namespace fiscora::server::exporter
