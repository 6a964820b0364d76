#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"

namespace fiscora {
class ConsoleUserPort;
}

namespace fiscora::client::store {
class TdmMain;
struct TechnicalUser;
} // namespace fiscora::client::store

namespace fiscora::client::ctl {

/// Exit codes of fiscoractl: those of every command line.
using fiscora::kExitFailure;
using fiscora::kExitOk;
using fiscora::kExitUsage;

/// What a command works with: the program folder, the standard streams and, opened on first
/// use, the client's data module over the folder's store.
class CtlContext
{
public:
    CtlContext(std::filesystem::path folder, std::istream& in, std::ostream& out, std::ostream& err);
    ~CtlContext();
    CtlContext(const CtlContext&) = delete;
    CtlContext& operator=(const CtlContext&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }

    std::istream& in() { return m_in; }

    std::ostream& out() { return m_out; }

    std::ostream& err() { return m_err; }

    /// The data module with its store open; nullptr when the store cannot be opened (the reason
    /// has been written to the error stream).
    store::TdmMain* store();

    /// The data module over the store opened for reading only, for commands that only look: they
    /// write nothing, not even a log row. A folder without a store gets it created as by `store`.
    /// nullptr when it cannot be opened (the reason has been written to the error stream).
    store::TdmMain* readOnlyStore();

private:
    std::filesystem::path m_folder;
    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    std::unique_ptr<ConsoleUserPort> m_port;
    std::unique_ptr<store::TdmMain> m_store;
    bool m_storeWritable = false;
};

/// A command's handler gets the arguments after the command word and returns the exit code;
/// it checks the number of its arguments itself.
using CtlCommand = Command<CtlContext>;

/// The commands fiscoractl knows. More commands join with `add`.
using CommandTable = fiscora::CommandTable<CtlContext>;

/// get, set, user, log.
void addStoreCommands(CommandTable& table);

/// send (control messages to the running client), invoices.
void addClientCommands(CommandTable& table);

/// comm-test, show (what the communication test and the XML viewer do).
void addDialogCommands(CommandTable& table);

/// `user test [TAXNUMBER]`: one token exchange per technical user against SERVER_URI, printed as
/// "%s - %s (OK)" or "(Hiba)"; status 1 when one failed.
int userTestCommand(CtlContext& ctx, std::span<const std::string> args);

/// `user add --check`: tests the credentials against SERVER_URI first; false (reason written)
/// when the service rejects them, unless `force`.
bool checkTechnicalUserBeforeAdding(CtlContext& ctx,
                                    store::TdmMain& dm,
                                    const store::TechnicalUser& user,
                                    bool force);

/// alert test, alert list.
void addAlertCommands(CommandTable& table);

/// export (the wrong-invoice and log archives).
void addExportCommands(CommandTable& table);

/// invoices clear --yes: deletes every stored invoice and writes the status table anew.
int clearInvoices(CtlContext& ctx);

/// Every command of fiscoractl.
CommandTable defaultCommands();

/// Runs one command line (without the program name): [--dir FOLDER] COMMAND ARGS...
/// `defaultFolder` is used when --dir is absent.
int runCtl(std::span<const std::string> args,
           std::istream& in,
           std::ostream& out,
           std::ostream& err,
           const CommandTable& table,
           const std::filesystem::path& defaultFolder);

/// Writes the usage text of every command.
void printUsage(std::ostream& out, const CommandTable& table);

} // namespace fiscora::client::ctl
