/*
 * Takes one fiscoractl command line from its arguments to an exit code. runCtl reads the leading
 * options, finds the command word in the table and runs its handler with a new CtlContext. The
 * context opens the store only when a handler asks for it and then keeps that one data module for
 * later calls, replacing a read-only one when a handler needs to write. The usage text is written
 * from the same table that the lookup uses.
 */
#include "client/ctl/ctl_commands.h"

#include <ostream>

#include "client/ctl/ctl_texts.h"
#include "client/ctl/status_command.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"

namespace fiscora::client::ctl {

// Opens nothing yet. The streams are held by reference and must outlive the context. m_port is
// declared before m_store, so the store is destroyed while its port still exists.
CtlContext::CtlContext(std::filesystem::path folder, std::istream& in, std::ostream& out, std::ostream& err)
    : m_folder(std::move(folder))
    , m_in(in)
    , m_out(out)
    , m_err(err)
    , m_port(std::make_unique<ConsoleUserPort>(err))
{}

// Defined here because the unique_ptr members need the complete ConsoleUserPort and TdmMain, which
// the header only declares.
CtlContext::~CtlContext() = default;

// When this replaces a read-only data module, a pointer got earlier from readOnlyStore is no
// longer valid.
store::TdmMain* CtlContext::store()
{
    if (m_store && m_storeWritable)
        return m_store.get();
    std::error_code ec;
    if (!std::filesystem::is_directory(m_folder, ec)) {
        m_err << text::kProgram << text::kNoSuchFolder << m_folder.string() << '\n';
        return nullptr;
    }
    if (m_store)
        m_store->CloseDatabase(); // a read-only connection gives way to a writing one
    auto dm = std::make_unique<store::TdmMain>(m_folder, *m_port);
    if (!dm->OpenDatabase())
        return nullptr; // the console port has written the reason
    m_store = std::move(dm);
    m_storeWritable = true;
    return m_store.get();
}

store::TdmMain* CtlContext::readOnlyStore()
{
    // A store already open for writing serves readers as well.
    if (m_store)
        return m_store.get();
    std::error_code ec;
    if (!std::filesystem::is_directory(m_folder, ec)) {
        m_err << text::kProgram << text::kNoSuchFolder << m_folder.string() << '\n';
        return nullptr;
    }
    // Built first only to learn the store's path; when there is no file there, store() makes a
    // data module of its own.
    auto dm = std::make_unique<store::TdmMain>(m_folder, *m_port);
    // A folder without a store gets it created as by any other command, once.
    if (!std::filesystem::exists(dm->storeFile(), ec))
        return store();
    if (!dm->openDatabaseReadOnly())
        return nullptr; // the console port has written the reason
    m_store = std::move(dm);
    m_storeWritable = false;
    return m_store.get();
}

CommandTable defaultCommands()
{
    CommandTable table;
    addStoreCommands(table);
    addClientCommands(table);
    addDialogCommands(table);
    addStatusCommand(table);
    addExportCommands(table);
    addAlertCommands(table);
    return table;
}

void printUsage(std::ostream& out, const CommandTable& table)
{
    out << user_text::kUsage << "fiscoractl [--dir MAPPA] PARANCS [ARGUMENTUMOK] | --version\n"
        << text::kUsageHint << '\n'
        << text::kManualHint << '\n'
        << text::kCommandsHeading << '\n';
    for (const auto& command : table.commands()) {
        std::string_view usage = command.usage;
        while (!usage.empty()) {
            // A text "a\nb" gives the lines "  a" and "  b"; a newline at the very end adds no
            // empty line.
            const auto end = usage.find('\n');
            out << "  " << usage.substr(0, end) << '\n';
            usage = end == std::string_view::npos ? std::string_view() : usage.substr(end + 1);
        }
    }
}

int runCtl(std::span<const std::string> args,
           std::istream& in,
           std::ostream& out,
           std::ostream& err,
           const CommandTable& table,
           const std::filesystem::path& defaultFolder)
{
    std::filesystem::path folder = defaultFolder;
    std::size_t next = 0;
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string& option = args[next];
        if (option == "--help" || option == "-h") {
            printUsage(out, table);
            return kExitOk;
        }
        // A --dir with nothing after it falls through to the unknown option error. When the option
        // is repeated, the last folder wins.
        if (option == "--dir" && next + 1 < args.size()) {
            folder = args[next + 1];
            next += 2;
            continue;
        }
        if (option.starts_with("--dir=")) {
            folder = option.substr(6);
            ++next;
            continue;
        }
        err << text::kProgram << text::kUnknownOption << option << '\n';
        printUsage(err, table);
        return kExitUsage;
    }
    if (next >= args.size()) {
        printUsage(err, table);
        return kExitUsage;
    }
    const CtlCommand* command = table.find(args[next]);
    if (command == nullptr) {
        err << text::kProgram << user_text::kUnknownCommand << args[next] << '\n';
        printUsage(err, table);
        return kExitUsage;
    }
    // Made only once the command is known, so a mistyped command never touches the store. For
    // "--dir X alert list" next is 2 here and the handler gets just "list".
    CtlContext context(folder, in, out, err);
    return runCommand(*command, context, args.subspan(next + 1), err, "fiscoractl");
}

} // namespace fiscora::client::ctl
