#include "server/ui/server_admin.h"

#include <charconv>
#include <functional>
#include <istream>
#include <map>
#include <ostream>

#include "common/console_user_port.h"
#include "common/control_channel.h"
#include "common/text_codec.h"
#include "server/export/tdm_main.h"
#include "server/registry/cadastra_import.h"
#include "server/registry/computer_id.h"
#include "server/registry/database_check.h"
#include "server/registry/database_list.h"
#include "server/registry/server_config.h"
#include "server/ui/server_runtime.h"
#include "server/ui/start_at_logon.h"

namespace fiscora::server::shell {
namespace {

namespace fs = std::filesystem;
using registry::DatabaseList;
using registry::ServerConfig;

constexpr std::string_view kUsage = R"(usage:
  FiscoraServer [-start] [-minimize]    open the window; "start" starts the export cycle and
                                        "minimize" minimises the window, both only after a
                                        successful preparation ("-" or "/", any letter case)
  FiscoraServer --headless [start]      run the export cycle without a window ("start", "-start" or
                                        "/start", any letter case); without "start" the databases
                                        are checked, the export is prepared and the program ends
Administration of FiscoraServer.ini (with or without --headless; passwords are read from the
first line of standard input, never from the command line):
  --list-databases                      the parameters and the databases (not checked)
  --add-database SERVER PATH USER       add a database (SERVER may be empty: local file)
  --edit-database N SERVER PATH USER    change database N (1-based)
  --remove-database N                   remove database N
  --sort-databases                      sort the list by server:path
  --check-databases                     check every database and record this computer
  --set-xml-path FOLDER                 the drop folder (an existing folder)
  --set-search-period SECONDS           the search period, 5 to 60
  --start-at-logon on|off               start FiscoraServer when the user logs on (an autostart
                                        entry FiscoraServer.desktop); without on/off: the state
  --list-cadastra REGISTRY USER         the company databases of a Cadastra registry
  --import-cadastra REGISTRY USER N...  add listed company databases (numbers as listed, or "all")
                                        with the registry's user and password
  --version                             the program's version
A running export cycle takes changed settings over at the start of its next pass: a changed list is
loaded and checked again, and a new drop folder reaches the client before anything is written there.
Részletes leírás: man FiscoraServer
)";

struct Command
{
    int minArgs;
    int maxArgs; // -1: any
    std::function<int(std::span<const std::string>, const AdminContext&)> run;
};

int usageError(const AdminContext& context, std::string_view message)
{
    context.err << "FiscoraServer: " << message << "\n";
    return kExitUsage;
}

std::optional<std::string> readSecret(const AdminContext& context)
{
    std::string line;
    if (!std::getline(context.in, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<int> parseNumber(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

ServerConfig configOf(const AdminContext& context)
{
    return ServerConfig(context.programFolder / ServerConfig::kFileName, context.keyFolder);
}

// The settings file with its database list as stored.
struct StoredList
{
    ServerConfig config;
    DatabaseList list;
};

StoredList loadList(const AdminContext& context)
{
    StoredList stored{configOf(context), {}};
    registry::LoadDatabaseList(stored.list, stored.config);
    return stored;
}

constexpr std::string_view kPasswordLine = "the password is read from standard input (one line)";

void noteRunningServer(const AdminContext& context)
{
    if (controlWindowExists(control::kServerWindowClass))
        context.err
            << "FiscoraServer: a running FiscoraServer takes the change over at the start of its next pass "
               "(a new drop folder is first sent to the client).\n";
}

void printList(const DatabaseList& list, const AdminContext& context)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        context.out << describeRow(i, list[i]) << "\n";
    context.out << "Databases: " << list.counterText() << " (listed / enabled)\n";
}

// Checks every database (its messages go to the error stream), saves the list and shows it.
int checkSaveAndShow(DatabaseList& list, ServerConfig& config, const AdminContext& context)
{
    ConsoleUserPort port(context.err);
    exporter::TdmMain dm(config, port, registry::computerIdentifier());
    dm.CheckDatabases(list);
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

std::optional<std::size_t> position(std::string_view text, const DatabaseList& list)
{
    const auto number = parseNumber(text);
    if (!number || *number < 1 || static_cast<std::size_t>(*number) > list.size())
        return std::nullopt;
    return static_cast<std::size_t>(*number - 1);
}

int listDatabases(std::span<const std::string>, const AdminContext& context)
{
    auto [config, list] = loadList(context);
    context.out << "XMLPath=" << config.xmlPath() << "\nSearchPeriod=" << config.searchPeriod() << "\n";
    printList(list, context);
    return kExitOk;
}

int addDatabase(std::span<const std::string> args, const AdminContext& context)
{
    const auto password = readSecret(context);
    if (!password)
        return usageError(context, kPasswordLine);
    auto [config, list] = loadList(context);
    if (list.AddDatabaseEntry(args[0], args[1], args[2], *password) == nullptr) {
        context.err << "FiscoraServer: the list already holds " << ServerConfig::kMaxDatabases
                    << " databases\n";
        return kExitFailure;
    }
    return checkSaveAndShow(list, config, context);
}

int editDatabase(std::span<const std::string> args, const AdminContext& context)
{
    auto [config, list] = loadList(context);
    const auto index = position(args[0], list);
    if (!index)
        return usageError(context, "no database number " + args[0]);
    const auto password = readSecret(context);
    if (!password)
        return usageError(context, kPasswordLine);
    list.EditDatabaseEntry(*index, args[1], args[2], args[3], *password);
    return checkSaveAndShow(list, config, context);
}

int removeDatabase(std::span<const std::string> args, const AdminContext& context)
{
    auto [config, list] = loadList(context);
    const auto index = position(args[0], list);
    if (!index)
        return usageError(context, "no database number " + args[0]);
    context.out << "Removed: " << list[*index].caption << "\n";
    list.DeleteDatabaseEntry(*index);
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

int sortDatabases(std::span<const std::string>, const AdminContext& context)
{
    auto [config, list] = loadList(context);
    list.SortByCaption();
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

int checkDatabases(std::span<const std::string>, const AdminContext& context)
{
    auto [config, list] = loadList(context);
    ConsoleUserPort port(context.err);
    registry::CheckDatabases(list, port, registry::computerIdentifier());
    printList(list, context);
    return kExitOk;
}

int setXmlPath(std::span<const std::string> args, const AdminContext& context)
{
    std::error_code ec;
    const fs::path folder = fs::absolute(args[0], ec);
    if (ec || !fs::is_directory(folder, ec))
        return usageError(context, "the folder does not exist: " + args[0]);
    ServerConfig config = configOf(context);
    config.setXmlPath(folder.lexically_normal().string());
    context.out << "XMLPath=" << config.xmlPath() << "\n";
    noteRunningServer(context);
    return kExitOk;
}

int setSearchPeriod(std::span<const std::string> args, const AdminContext& context)
{
    const auto seconds = parseNumber(args[0]);
    if (!seconds || *seconds < ServerConfig::kMinSearchPeriod || *seconds > ServerConfig::kMaxSearchPeriod)
        return usageError(context, "the search period is 5 to 60 seconds, not " + args[0]);
    ServerConfig config = configOf(context);
    config.setSearchPeriod(*seconds);
    context.out << "SearchPeriod=" << config.searchPeriod() << "\n";
    noteRunningServer(context);
    return kExitOk;
}

// Lists the registry's companies; the registry path is remembered among the earlier paths.
std::optional<std::vector<std::string>>
cadastraItems(std::span<const std::string> args, const AdminContext& context, std::string& password)
{
    const auto secret = readSecret(context);
    if (!secret) {
        usageError(context, kPasswordLine);
        return std::nullopt;
    }
    password = *secret;
    if (trimBlanks(args[0]).empty() || trimBlanks(args[1]).empty() || trimBlanks(password).empty()) {
        context.err << "FiscoraServer: Minden adat kötelező!\n";
        return std::nullopt;
    }
    ServerConfig config = configOf(context);
    std::vector<std::string> paths = config.readList(ServerConfig::kCadastraPaths);
    if (registry::rememberCadastraPath(paths, args[0]))
        config.writeList(ServerConfig::kCadastraPaths, paths);
    ConsoleUserPort port(context.err);
    std::vector<std::string> items;
    if (!registry::LoadCadastraCompanies(items, args[0], args[1], password, port))
        return std::nullopt;
    return items;
}

int listCadastra(std::span<const std::string> args, const AdminContext& context)
{
    std::string password;
    const auto items = cadastraItems(args, context, password);
    if (!items)
        return kExitFailure;
    for (std::size_t i = 0; i < items->size(); ++i)
        context.out << i + 1 << "\t" << (*items)[i] << "\n";
    return kExitOk;
}

int importCadastra(std::span<const std::string> args, const AdminContext& context)
{
    std::string password;
    const auto items = cadastraItems(args, context, password);
    if (!items)
        return kExitFailure;
    std::vector<std::string> checked;
    for (const std::string& choice : args.subspan(2)) {
        if (choice == "all") {
            checked = *items;
            break;
        }
        const auto number = parseNumber(choice);
        if (!number || *number < 1 || static_cast<std::size_t>(*number) > items->size())
            return usageError(context, "no company number " + choice);
        checked.push_back((*items)[static_cast<std::size_t>(*number - 1)]);
    }
    auto [config, list] = loadList(context);
    const int added = registry::ImportCadastraItems(list, args[0], checked, args[1], password);
    context.out << "Imported: " << added << "\n";
    if (checked.empty())
        return kExitOk;
    return checkSaveAndShow(list, config, context);
}

int startAtLogon(std::span<const std::string> args, const AdminContext& context)
{
    const StartAtLogon entry(context.programFolder / "FiscoraServer");
    if (!args.empty()) {
        const std::string word = asciiLower(args[0]);
        if (word != "on" && word != "off")
            return usageError(context, "--start-at-logon takes on or off, not " + args[0]);
        if (const std::string error = entry.setEnabled(word == "on"); !error.empty()) {
            context.err << "FiscoraServer: " << error << "\n";
            return kExitFailure;
        }
    }
    context.out << "StartAtLogon=" << (entry.enabled() ? "on" : "off") << " (" << entry.entryFile().string()
                << ")\n";
    return kExitOk;
}

const std::map<std::string, Command, std::less<>>& commands()
{
    static const std::map<std::string, Command, std::less<>> table = {
        {"--list-databases", {0, 0, listDatabases}},
        {"--add-database", {3, 3, addDatabase}},
        {"--edit-database", {4, 4, editDatabase}},
        {"--remove-database", {1, 1, removeDatabase}},
        {"--sort-databases", {0, 0, sortDatabases}},
        {"--check-databases", {0, 0, checkDatabases}},
        {"--set-xml-path", {1, 1, setXmlPath}},
        {"--set-search-period", {1, 1, setSearchPeriod}},
        {"--list-cadastra", {2, 2, listCadastra}},
        {"--import-cadastra", {3, -1, importCadastra}},
        {"--start-at-logon", {0, 1, startAtLogon}},
    };
    return table;
}

} // namespace

bool isAdminCommand(std::string_view argument)
{
    return commands().contains(argument);
}

std::string usageText()
{
    return std::string(kUsage);
}

int runAdminCommand(std::span<const std::string> args, const AdminContext& context)
{
    const auto found = commands().find(args.front());
    if (found == commands().end())
        return usageError(context, "unknown command " + args.front());
    const Command& command = found->second;
    const auto count = static_cast<int>(args.size()) - 1;
    if (count < command.minArgs || (command.maxArgs >= 0 && count > command.maxArgs)) {
        context.err << kUsage;
        return kExitUsage;
    }
    try {
        return command.run(args.subspan(1), context);
    } catch (const std::exception& error) {
        context.err << "FiscoraServer: " << error.what() << "\n";
        return kExitFailure;
    }
}

} // namespace fiscora::server::shell
