/*
 * Remembers which files the intake has taken, keyed by device and inode in the store. A claim is
 * written when a file is taken, compared when a file is met, and deleted once it is released. Size
 * and times are stored beside the key because a file system can give a freed inode to a new file.
 */
#include "client/store/intake_claims.h"

#include "client/store/sqlite_db.h"

namespace fiscora::client::store {

void recordIntakeClaim(Database& db, const FileIdentity& identity, std::string_view path, std::int64_t fileId)
{
    // Replacing matters when an inode is reused: the new file's claim takes the place of the old
    // one instead of failing on the primary key.
    db.prepare(
          "insert or replace into intake_claims (device, inode, size, mtime_ns, ctime_ns, path, file_id) "
          "values (:device, :inode, :size, :mtime, :ctime, :path, :id)")
        .bindInt(":device", identity.device)
        .bindInt(":inode", identity.inode)
        .bindInt(":size", identity.size)
        .bindInt(":mtime", identity.mtimeNs)
        .bindInt(":ctime", identity.ctimeNs)
        .bindText(":path", path)
        .bindInt(":id", fileId)
        .execute();
}

bool isClaimed(Database& db, const FileIdentity& identity)
{
    auto row = db.prepare(
        "select size, mtime_ns, ctime_ns from intake_claims where device = :device and inode = :inode");
    row.bindInt(":device", identity.device).bindInt(":inode", identity.inode);
    // A claim for size 120 does not match a file of size 450 on the same inode, so that file
    // counts as new.
    return row.step() && row.int64(0) == identity.size && row.int64(1) == identity.mtimeNs
           && row.int64(2) == identity.ctimeNs;
}

void releaseIntakeClaims(Database& db, const std::vector<FileIdentity>& identities)
{
    // One transaction for the whole list: if a delete throws, none of the claims are released.
    Transaction tx(db);
    for (const FileIdentity& identity : identities)
        db.prepare("delete from intake_claims where device = :device and inode = :inode")
            .bindInt(":device", identity.device)
            .bindInt(":inode", identity.inode)
            .execute();
    tx.commit();
}

std::vector<IntakeClaim> readIntakeClaims(Database& db)
{
    std::vector<IntakeClaim> claims;
    auto rows = db.prepare("select device, inode, size, mtime_ns, ctime_ns, path from intake_claims");
    while (rows.step())
        claims.push_back(IntakeClaim{.identity = {.device = rows.int64(0),
                                                  .inode = rows.int64(1),
                                                  .size = rows.int64(2),
                                                  .mtimeNs = rows.int64(3),
                                                  .ctimeNs = rows.int64(4)},
                                     .path = rows.text(5)});
    return claims;
}

} // namespace fiscora::client::store
