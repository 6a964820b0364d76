#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/user_port.h"

namespace fiscora::client::update {

/// What the update check needs to know. The update server's base address is configuration
/// (https only); the public key is the one the maker signs updaters with.
struct UpdateConfig
{
    std::string baseUrl;                        // e.g. https://updates.example.org, no trailing slash
    std::filesystem::path programFolder;        // where Fiscora.upd and Updora.exe are stored
    std::filesystem::path programPath;          // the running program's own file
    std::string fileVersion;                    // the running program's file version, e.g. "1.0.0.42"
    std::string publicKey = builtInPublicKey(); // raw Ed25519 public key, base64
    long timeoutSeconds = 30;

    /// The maker's updater-signing key compiled into the client.
    static std::string builtInPublicKey();
};

/// The fourth dot-separated component of a file version as a number; 0 when missing or not a number.
int buildNumber(std::string_view fileVersion);

/// The address of a resource of the update service: base, "update", file name.
std::string updateAddress(const UpdateConfig& config, std::string_view fileName);

/// The newest build named by an update description: its second line as a number, counted only
/// when the description has at least three lines; 0 otherwise.
int newestBuild(std::string_view description);

/// Downloads the update description into Fiscora.upd and tells whether it names a build newer
/// than the running one. A failed download or unreadable description never asks for an update.
bool CheckForUpdate(const UpdateConfig& config);

/// Downloads Updora.exe and its detached signature (Updora.exe.sig), and starts the updater only
/// when the signature verifies against the configured public key. Otherwise shows
/// "Hiba történt a frissítő program letöltése közben!". Returns whether the updater was started.
bool RunUpdater(const UpdateConfig& config, UserPort& userPort, std::string_view applicationTitle);

/// Whether `signature` (raw 64 bytes) is a valid Ed25519 signature of the file's bytes under the
/// base64 raw public key.
bool verifyDetachedSignature(const std::filesystem::path& file,
                             std::string_view signature,
                             std::string_view publicKey);

} // namespace fiscora::client::update
