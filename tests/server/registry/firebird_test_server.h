#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "server/registry/firebird_db.h"

namespace fiscora::test {

/// A private Firebird server for one test: its own configuration, security database, lock folder
/// and data folder in a fresh temporary folder, listening on a free port of 127.0.0.1 only. It is
/// started by the constructor (ready to accept connections when it returns) and stopped by pid in
/// the destructor, so tests that use it can run side by side (ctest -j) and never meet a system
/// server. When the tests run as root the server runs as the user "firebird", as an installed
/// server does; otherwise as the current user.
class FirebirdTestServer
{
public:
    /// The administrator of the private security database (test data, used nowhere else).
    static constexpr std::string_view kUserName = "SYSDBA";

    FirebirdTestServer();
    ~FirebirdTestServer();
    FirebirdTestServer(const FirebirdTestServer&) = delete;
    FirebirdTestServer& operator=(const FirebirdTestServer&) = delete;

    int port() const { return m_port; }

    /// The administrator's password: random for every server, so that a search for it in what the
    /// programs wrote finds it only where it leaked.
    const std::string& password() const { return m_password; }

    /// The server part of a connection string: "127.0.0.1/<port>".
    std::string server() const;

    /// The folder for database files the server opens (owned by the server's user).
    std::filesystem::path dataDir() const { return m_root / "data"; }

    /// Copies a database file (e.g. one made by createSampleErpDatabase) into dataDir() under
    /// `name`, readable and writable by the server; returns its path there.
    std::filesystem::path adopt(const std::filesystem::path& file, std::string_view name) const;

    /// Connection parameters for a database path on this server as the administrator, or as
    /// another user.
    server::registry::ConnectionParams params(const std::filesystem::path& path) const;
    server::registry::ConnectionParams
    params(const std::filesystem::path& path, std::string_view userName, std::string_view password) const;

    /// Stops the server (SIGTERM, then SIGKILL after five seconds); idempotent.
    void stop();

    /// A port of 127.0.0.1 on which nothing listens at the moment of the call.
    static int unusedLoopbackPort();

private:
    void writeConfiguration() const;
    void createSecurityDatabase() const;
    bool launch();
    void handOverToServerUser(const std::filesystem::path& path) const;

    std::string m_password;
    std::filesystem::path m_root;
    int m_port = 0;
    pid_t m_pid = -1;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_switchUser = false;
};

} // namespace fiscora::test
