#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::client::store {

class Database;

/// What tells one drop-folder file from another that later takes its name: device and inode,
/// with size and the modification and change times (nanoseconds) of the moment it was read.
struct FileIdentity
{
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// One row of `intake_claims`: a taken file that was not yet seen deleted.
struct IntakeClaim
{
    FileIdentity identity;
    std::string path;
};

// The claims of the intake (table `intake_claims`, part of the store's schema). A claim is
// written in the transaction that takes a file and removed once the file is gone, so that a file
// met again after a crash between the two is recognised and not taken twice. The caller holds
// the store lock (and, for the writing ones, the transaction it wants them in); they throw SqlError.

/// Records (or replaces) the claim of a file taken as `files` row `fileId`.
void recordIntakeClaim(Database& db,
                       const FileIdentity& identity,
                       std::string_view path,
                       std::int64_t fileId);

/// True when a claim holds this very file: same device and inode, unchanged size and times.
bool isClaimed(Database& db, const FileIdentity& identity);

/// Removes the claims of these files, in one transaction.
void releaseIntakeClaims(Database& db, const std::vector<FileIdentity>& identities);

/// Every claim.
std::vector<IntakeClaim> readIntakeClaims(Database& db);

} // namespace fiscora::client::store
