#pragma once

#include <filesystem>
#include <memory>

#include "tools/navsim/faults.h"
#include "tools/navsim/simulator.h"
#include "tools/navsim/simulator3.h"

namespace fiscora::tools::navsim {

struct ServerOptions
{
    std::filesystem::path certFile; // PEM server certificate (chain)
    std::filesystem::path keyFile;  // PEM private key
    int port = 0;                   // 0: any free port
    std::filesystem::path logFile;  // request log, one JSON line per API exchange; empty for none
    /// The request log keeps each request's body too ("request"), its password hash masked.
    bool logRequests = false;
};

/// The simulator over HTTPS on 127.0.0.1 (never on another address). Serves the API under
/// /invoiceService/<operation> and a control interface for tests under /navsim/:
///
///   POST /navsim/fault?kind=K[&count=N][&status=S][&seconds=T]   queue a fault (see FaultKind)
///   POST /navsim/reset                                           drop pending faults
///   POST /navsim/advance?seconds=T                               move the simulator clock on
///   POST /navsim/expire-tokens                                   expire every issued token
///   POST /navsim/annulment?transaction=ID&decision=confirm|reject the taxpayer's approval of a
///                                                                technical annulment (3.0)
///   POST /navsim/stop                                            end the server
///   GET  /navsim/status                                          {"pendingFaults":N,"exchanges":N}
class NavsimServer
{
public:
    /// Throws std::runtime_error when the certificate or key cannot be used.
    NavsimServer(Simulator& simulator, const ServerOptions& options);
    ~NavsimServer();
    NavsimServer(const NavsimServer&) = delete;
    NavsimServer& operator=(const NavsimServer&) = delete;

    /// Binds 127.0.0.1 and returns the port; throws std::runtime_error when it cannot.
    int bind();

    /// Serves until stop() is called (from any thread, also before run()).
    void run();
    void stop();

    FaultQueue& faults();

    /// Serves version 3.0 as well, under /invoiceService/v3/<operation>, from `simulator3`
    /// (which must outlive the server). The faults and the clock controls apply to both.
    void serveVersion3(Simulator3& simulator3);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace fiscora::tools::navsim
