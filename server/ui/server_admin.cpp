/*
 * Carries out the administration commands of the command line on the settings file in the program
 * folder. runAdminCommand looks the word up in a table built once and passes the remaining
 * arguments to its handler through runCommand. A handler that changes databases loads the stored
 * list, alters it in memory, saves it and prints the result, so nothing is kept between commands
 * but the file itself. Passwords are read as a line from the input stream, not taken from the
 * arguments. Results go to the output stream, refusals and notes to the error stream, and the
 * returned status tells a wrong call from a failure.
 */
#include "server/ui/server_admin.h"

#include <istream>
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
#include "server/registry/vat_cases.h"
#include "server/ui/server_runtime.h"
#include "server/ui/server_texts.h"
#include "server/ui/start_at_logon.h"

namespace fiscora::server::shell {
namespace {

namespace fs = std::filesystem;
using registry::DatabaseList;
using registry::ServerConfig;

// The syntax of the command line; the sentences around it are in server_texts.h.
constexpr std::string_view kSyntax = R"(használat:
  FiscoraServer [-start] [-minimize]    megnyitja az ablakot; a "start" elindítja az exportfolyamatot,
                                        a "minimize" tálcára teszi az ablakot, mindkettő csak sikeres
                                        előkészítés után ("-" vagy "/", kis- vagy nagybetűvel)
  FiscoraServer --headless [start]      az exportfolyamat ablak nélkül ("start", "-start" vagy
                                        "/start", kis- vagy nagybetűvel); "start" nélkül ellenőrzi az
                                        adatbázisokat, előkészíti az exportot, és kilép
)";

// Printed by usageText. The short usage strings in makeCommands are separate texts, so a changed
// argument has to be changed in both. The limits written out here, such as 5-60 seconds, do not
// follow the constants the handlers test against.
constexpr std::string_view kAdminSyntax =
    R"(  --list-databases                      a paraméterek és az adatbázisok (ellenőrzés nélkül)
  --add-database SZERVER ÚTVONAL FELHASZNÁLÓ
                                        új adatbázis (üres SZERVER: helyi fájl)
  --edit-database N SZERVER ÚTVONAL FELHASZNÁLÓ
                                        az N. adatbázis módosítása (1-től számozva)
  --remove-database N                   az N. adatbázis törlése
  --set-vat-case N KULCS KÓD [INDOKLÁS]
                                        az N. adatbázis M, EM vagy AHK ÁFA-kulcsa a 3.0-s számlaadatban:
                                        adómentes (AAM, TAM, KBAET, KBAUK, EAM, NAM) vagy az ÁFA tv.
                                        hatályán kívüli (ATK, EUFAD37, EUFADE, EUE, HO) eset; az
                                        indoklás legfeljebb 200 karakter, nélküle a kód szokásos szövege
  --reset-vat-case N [KULCS]            az N. adatbázis kulcsának (KULCS nélkül mindhárom kulcsának)
                                        alapértelmezett esete: M TAM, EM KBAET, AHK ATK
  --sort-databases                      a lista rendezése szerver:útvonal szerint
  --check-databases                     minden adatbázis ellenőrzése és a számítógép bejegyzése
  --set-xml-path MAPPA                  a számlák könyvtára (létező mappa)
  --set-search-period MP                a keresési periódus, 5-60 másodperc
  --start-at-logon on|off               induljon-e a FiscoraServer bejelentkezéskor (automatikus
                                        indítási bejegyzés: FiscoraServer.desktop); on/off nélkül
                                        a mostani állapot
  --list-cadastra REGISZTER FELHASZNÁLÓ a Cadastra-regiszter cégadatbázisai
  --import-cadastra REGISZTER FELHASZNÁLÓ N...
                                        a felsorolt cégadatbázisok felvétele (a lista sorszámai vagy
                                        "all") a regiszter felhasználójával és jelszavával
  --version                             a program változata
)";

using AdminCommand = Command<const AdminContext>;

// Returns the status so that a handler can report and leave in a single return statement.
int usageError(const AdminContext& context, std::string_view message)
{
    context.err << text::kProgram << message << "\n";
    return kExitUsage;
}

// The commands get their settings through this function, so they agree on the file and the key
// folder.
ServerConfig configOf(const AdminContext& context)
{
    return ServerConfig(context.programFolder / ServerConfig::kFileName, context.keyFolder);
}

// The settings file with its database list as stored.
struct StoredList
{
    // The order of the two members counts: loadList initialises them by position, and the handlers
    // unpack them as [config, list].
    ServerConfig config;
    DatabaseList list;
};

StoredList loadList(const AdminContext& context)
{
    StoredList stored{configOf(context), {}};
    registry::LoadDatabaseList(stored.list, stored.config);
    return stored;
}

// Only prints a note when the server's control window is found; the exit status is not affected.
// Handlers call it after saving, and it writes to the error stream so that the listing on the
// output stream stays unmixed.
void noteRunningServer(const AdminContext& context)
{
    if (controlWindowExists(control::kServerWindowClass))
        context.err << text::kProgram << text::kRunningServerTakesOver << "\n";
}

// "ÁFA-esetek: M=TAM "tárgyi adómentes"; EM=...; AHK=...".
std::string describeVatCases(const registry::VatCaseTable& cases)
{
    std::string line;
    for (const registry::VatCase& vatCase : cases.cases())
        line +=
            (line.empty() ? "" : "; ") + vatCase.key + "=" + vatCase.caseCode + " \"" + vatCase.reason + "\"";
    return std::string(text::kVatCases) + line;
}

// Each database with its VAT cases on the line below it; stored values that could not be used on
// the error stream.
void printList(const DatabaseList& list, const AdminContext& context)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        context.out << describeRow(i, list[i]) << "\n\t" << describeVatCases(list[i].entry.VatCases) << "\n";
        for (const std::string& problem : list[i].storedProblems)
            context.err << text::kProgram << problem << "\n";
    }
    context.out << text::kDatabases << list.counterText() << text::kListedEnabled << "\n";
}

// Checks every database (its messages go to the error stream), saves the list and shows it.
int checkSaveAndShow(DatabaseList& list, ServerConfig& config, const AdminContext& context)
{
    ConsoleUserPort port(context.err);
    exporter::TdmMain dm(config, port, registry::computerIdentifier());
    // The check comes before the save, so anything it changes in the list is stored and shown as
    // well.
    dm.CheckDatabases(list);
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    // Success here means that the list was saved. A database that fails its check is reported in
    // the messages, not in the exit status.
    return kExitOk;
}

// Turns the number a user types, counted from 1, into an index: with three databases "1" gives 0
// and "3" gives 2, while "0", "4" and text that is no number give no value. The test for less than
// 1 has to stay, since 0 would pass the size comparison and end up as -1.
std::optional<std::size_t> position(std::string_view text, const DatabaseList& list)
{
    const auto number = parseWholeNumber<int>(text);
    if (!number || *number < 1 || static_cast<std::size_t>(*number) > list.size())
        return std::nullopt;
    return static_cast<std::size_t>(*number - 1);
}

// Shows the list as stored: no database is checked and nothing is saved.
int listDatabases(const AdminContext& context, std::span<const std::string>)
{
    auto [config, list] = loadList(context);
    context.out << "XMLPath=" << config.xmlPath() << "\nSearchPeriod=" << config.searchPeriod() << "\n";
    printList(list, context);
    return kExitOk;
}

// Takes the password from the input before the list is loaded, so a call without one ends as a
// usage error with nothing changed.
int addDatabase(const AdminContext& context, std::span<const std::string> args)
{
    const auto password = readInputLine(context.in);
    if (!password)
        return usageError(context, text::kPasswordLine);
    auto [config, list] = loadList(context);
    // A null result means that the list is full; the command then ends as a failure, not as a
    // usage error, and the file stays as it was.
    if (list.AddDatabaseEntry(args[0], args[1], args[2], *password) == nullptr) {
        context.err << text::kProgram << text::kListFull << ServerConfig::kMaxDatabases << "\n";
        return kExitFailure;
    }
    return checkSaveAndShow(list, config, context);
}

// The number is checked before the password is read, so a wrong one is refused without waiting for
// input. The password has to be supplied at each edit, even when only another text changes.
int editDatabase(const AdminContext& context, std::span<const std::string> args)
{
    auto [config, list] = loadList(context);
    const auto index = position(args[0], list);
    if (!index)
        return usageError(context, std::string(text::kNoSuchDatabase) + args[0]);
    const auto password = readInputLine(context.in);
    if (!password)
        return usageError(context, text::kPasswordLine);
    list.editDatabaseEntry(*index, args[1], args[2], args[3], *password);
    return checkSaveAndShow(list, config, context);
}

int removeDatabase(const AdminContext& context, std::span<const std::string> args)
{
    auto [config, list] = loadList(context);
    const auto index = position(args[0], list);
    if (!index)
        return usageError(context, std::string(text::kNoSuchDatabase) + args[0]);
    // Printed before the deletion, while the row still exists.
    context.out << text::kRemoved << list[*index].caption << "\n";
    list.deleteDatabaseEntry(*index);
    // Saved directly and not through checkSaveAndShow, since removing an entry calls for no check
    // of the others. Later databases move up by one: after deleting 2 of 3, the former 3 answers
    // to 2, as the list printed next shows.
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

// The case is checked before the list is read: a refused one needs no database.
int setVatCase(const AdminContext& context, std::span<const std::string> args)
{
    // args holds the number, the key, the code and perhaps a reason. "--set-vat-case 2 M AAM"
    // leaves three arguments, so set is called without a reason; a fourth argument is passed on as
    // the reason.
    const auto apply = [&args](registry::VatCaseTable& cases) {
        return args.size() > 3 ? cases.set(args[1], args[2], args[3]) : cases.set(args[1], args[2]);
    };
    // A throwaway table on which the arguments are tried; set answers with a problem text, empty
    // when it accepts them.
    registry::VatCaseTable probe;
    if (const std::string problem = apply(probe); !problem.empty())
        return usageError(context, problem);
    auto [config, list] = loadList(context);
    const auto index = position(args[0], list);
    if (!index)
        return usageError(context, std::string(text::kNoSuchDatabase) + args[0]);
    // The result is not looked at again, because the same arguments have just passed on the probe.
    apply(list[*index].entry.VatCases);
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

// With a key only that key goes back to its default, without one the whole table does. The key is
// checked before the list is loaded, as in setVatCase.
int resetVatCase(const AdminContext& context, std::span<const std::string> args)
{
    if (args.size() > 1 && !registry::isVatCaseKey(args[1]))
        return usageError(context, registry::unknownVatKeyText(args[1]));
    auto [config, list] = loadList(context);
    const auto index = position(args[0], list);
    if (!index)
        return usageError(context, std::string(text::kNoSuchDatabase) + args[0]);
    registry::VatCaseTable& cases = list[*index].entry.VatCases;
    if (args.size() > 1)
        cases.reset(args[1]);
    else
        cases.resetAll();
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

// Sorting gives the databases new numbers, and the other commands go by the stored order; the list
// printed at the end shows the numbers valid from now on.
int sortDatabases(const AdminContext& context, std::span<const std::string>)
{
    auto [config, list] = loadList(context);
    list.sortByCaption();
    registry::SaveDatabaseList(list, config);
    printList(list, context);
    noteRunningServer(context);
    return kExitOk;
}

// Unlike checkSaveAndShow this does not save the list, so there is no note about a running server
// either. The status is success whatever the checks report.
int checkDatabases(const AdminContext& context, std::span<const std::string>)
{
    auto [config, list] = loadList(context);
    ConsoleUserPort port(context.err);
    registry::CheckDatabases(list, port, registry::computerIdentifier());
    printList(list, context);
    return kExitOk;
}

int setXmlPath(const AdminContext& context, std::span<const std::string> args)
{
    std::error_code ec;
    // Stored as an absolute path, because a relative one would depend on the folder the server
    // happens to be started from. "xml" given in /srv becomes /srv/xml.
    const fs::path folder = fs::absolute(args[0], ec);
    // The overloads with an error code do not throw for file system errors, so a missing folder, a
    // plain file and a failed lookup end in the same refusal.
    if (ec || !fs::is_directory(folder, ec))
        return usageError(context, std::string(text::kNoSuchFolder) + args[0]);
    ServerConfig config = configOf(context);
    config.setXmlPath(folder.lexically_normal().string());
    context.out << "XMLPath=" << config.xmlPath() << "\n";
    noteRunningServer(context);
    return kExitOk;
}

// A value outside the range is refused, not moved to the nearest limit, and the settings are not
// opened for it. By the range in the usage text, "60" is taken and "61" is refused.
int setSearchPeriod(const AdminContext& context, std::span<const std::string> args)
{
    const auto seconds = parseWholeNumber<int>(args[0]);
    if (!seconds || *seconds < ServerConfig::kMinSearchPeriod || *seconds > ServerConfig::kMaxSearchPeriod)
        return usageError(context, std::string(text::kSearchPeriodRange) + args[0]);
    ServerConfig config = configOf(context);
    config.setSearchPeriod(*seconds);
    // Prints the value as the settings object gives it back, not the argument.
    context.out << "SearchPeriod=" << config.searchPeriod() << "\n";
    noteRunningServer(context);
    return kExitOk;
}

// Lists the registry's companies; the registry path is remembered among the earlier paths.
std::optional<std::vector<std::string>>
cadastraItems(std::span<const std::string> args, const AdminContext& context, std::string& password)
{
    // Read before the other checks, so the caller has to supply the line even if an argument turns
    // out to be blank.
    const auto secret = readInputLine(context.in);
    if (!secret) {
        usageError(context, text::kPasswordLine);
        return std::nullopt;
    }
    // Handed back through the parameter because importCadastra needs it again for the new entries,
    // and the input line can be read only once.
    password = *secret;
    // Trimming serves this test only; the texts are passed on as given.
    if (trimBlanks(args[0]).empty() || trimBlanks(args[1]).empty() || trimBlanks(password).empty()) {
        context.err << text::kProgram << "Minden adat kötelező!\n";
        return std::nullopt;
    }
    ServerConfig config = configOf(context);
    std::vector<std::string> paths = config.readList(ServerConfig::kCadastraPaths);
    // Written only when the path is new, and ahead of the load, so it is remembered even if the
    // registry cannot be read.
    if (registry::rememberCadastraPath(paths, args[0]))
        config.writeList(ServerConfig::kCadastraPaths, paths);
    ConsoleUserPort port(context.err);
    std::vector<std::string> items;
    // No value stands for a failed load, whose messages go to the error stream through the port; a
    // registry without companies still returns an empty list.
    if (!registry::LoadCadastraCompanies(items, args[0], args[1], password, port))
        return std::nullopt;
    return items;
}

// The numbers printed here are the ones importCadastra accepts, counted from 1.
int listCadastra(const AdminContext& context, std::span<const std::string> args)
{
    std::string password;
    const auto items = cadastraItems(args, context, password);
    if (!items)
        return kExitFailure;
    for (std::size_t i = 0; i < items->size(); ++i)
        context.out << i + 1 << "\t" << (*items)[i] << "\n";
    return kExitOk;
}

// Loads the companies again and picks by position, so numbers noted from listCadastra fit only
// while the registry returns the same companies in the same order. The choices are checked before
// the database list is loaded: one wrong number refuses the whole import.
int importCadastra(const AdminContext& context, std::span<const std::string> args)
{
    std::string password;
    const auto items = cadastraItems(args, context, password);
    if (!items)
        return kExitFailure;
    std::vector<std::string> checked;
    for (const std::string& choice : args.subspan(2)) {
        // Replaces what was picked so far and ends the loop: "2 all" takes each company once, and
        // words after "all" are not looked at. A wrong number before it is still refused.
        if (choice == "all") {
            checked = *items;
            break;
        }
        const auto number = parseWholeNumber<int>(choice);
        if (!number || *number < 1 || static_cast<std::size_t>(*number) > items->size())
            return usageError(context, std::string(text::kNoSuchCompany) + choice);
        // Picking "3" takes element 2. A number given twice puts the company into the selection
        // twice.
        checked.push_back((*items)[static_cast<std::size_t>(*number - 1)]);
    }
    auto [config, list] = loadList(context);
    const int added = registry::importCadastraItems(list, args[0], checked, args[1], password);
    context.out << text::kImported << added << "\n";
    // The table demands at least one choice and wrong numbers are refused above, so this happens
    // only for "all" on a registry without companies; there is then nothing to check or save.
    if (checked.empty())
        return kExitOk;
    return checkSaveAndShow(list, config, context);
}

// Without an argument the command just reports the state; with "on" or "off", in any case of
// letters, it first changes the entry.
int startAtLogon(const AdminContext& context, std::span<const std::string> args)
{
    const StartAtLogon entry(context.programFolder / "FiscoraServer");
    if (!args.empty()) {
        const std::string word = asciiLower(args[0]);
        if (word != "on" && word != "off")
            return usageError(context, std::string(text::kOnOrOff) + args[0]);
        if (const std::string error = entry.setEnabled(word == "on"); !error.empty()) {
            context.err << text::kProgram << error << "\n";
            return kExitFailure;
        }
    }
    // The state is asked from the entry again, so the line shows what is in force and not what was
    // requested.
    context.out << "StartAtLogon=" << (entry.enabled() ? "on" : "off") << " (" << entry.entryFile().string()
                << ")\n";
    return kExitOk;
}

// Each command with the usage line of kAdminSyntax and its number of arguments.
CommandTable<const AdminContext> makeCommands()
{
    // A new command needs a handler, a line here and its text in kAdminSyntax; isAdminCommand then
    // recognises it through the table.
    CommandTable<const AdminContext> table;
    const auto add = [&table](std::string name,
                              std::string usage,
                              auto handler,
                              std::size_t minArgs,
                              std::optional<std::size_t> maxArgs) {
        table.add(AdminCommand{std::move(name), std::move(usage), handler, minArgs, maxArgs});
    };
    // The last two values are the least and the most arguments after the command word, and
    // std::nullopt sets no upper limit. Handlers index args on the strength of the minimum:
    // setVatCase, with 3 to 4, tests only for the fourth. Lowering a minimum here would let a
    // handler read past the end.
    add("--list-databases", "--list-databases", listDatabases, 0, 0);
    add("--add-database", "--add-database SZERVER ÚTVONAL FELHASZNÁLÓ", addDatabase, 3, 3);
    add("--edit-database", "--edit-database N SZERVER ÚTVONAL FELHASZNÁLÓ", editDatabase, 4, 4);
    add("--remove-database", "--remove-database N", removeDatabase, 1, 1);
    add("--set-vat-case", "--set-vat-case N KULCS KÓD [INDOKLÁS]", setVatCase, 3, 4);
    add("--reset-vat-case", "--reset-vat-case N [KULCS]", resetVatCase, 1, 2);
    add("--sort-databases", "--sort-databases", sortDatabases, 0, 0);
    add("--check-databases", "--check-databases", checkDatabases, 0, 0);
    add("--set-xml-path", "--set-xml-path MAPPA", setXmlPath, 1, 1);
    add("--set-search-period", "--set-search-period MP", setSearchPeriod, 1, 1);
    add("--list-cadastra", "--list-cadastra REGISZTER FELHASZNÁLÓ", listCadastra, 2, 2);
    add("--import-cadastra", "--import-cadastra REGISZTER FELHASZNÁLÓ N...", importCadastra, 3, std::nullopt);
    add("--start-at-logon", "--start-at-logon [on|off]", startAtLogon, 0, 1);
    return table;
}

// Built at the first call and kept until the program ends, so the pointer that runAdminCommand
// gets from find stays valid while the handler runs.
const CommandTable<const AdminContext>& commands()
{
    static const CommandTable<const AdminContext> table = makeCommands();
    return table;
}

} // namespace

// The program's start asks this for each argument in turn; at the first match, that word and the
// rest of the line go to runAdminCommand.
bool isAdminCommand(std::string_view argument)
{
    return commands().find(argument) != nullptr;
}

std::string usageText()
{
    return std::string(kSyntax) + std::string(text::kAdministrationHint) + "\n" + std::string(kAdminSyntax)
           + std::string(text::kTakeOverHint) + "\n" + std::string(text::kManualHint) + "\n";
}

// args must not be empty: its first element is the command word, which is cut off so that handlers
// see their own arguments from index 0. The lookup is repeated here, so a caller that has not
// asked isAdminCommand gets a usage error for an unknown word.
int runAdminCommand(std::span<const std::string> args, const AdminContext& context)
{
    const AdminCommand* command = commands().find(args.front());
    if (command == nullptr)
        return usageError(context, std::string(user_text::kUnknownCommand) + args.front());
    return runCommand(*command, context, args.subspan(1), context.err, "FiscoraServer");
}

} // namespace fiscora::server::shell
