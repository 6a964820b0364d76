// fiscoractl commands over the client's store: settings, technical users and the event log.
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "client/alert/alert_settings.h"
#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/store/event_log.h"
#include "client/store/ini_text.h"
#include "client/store/settings_keys.h"
#include "client/store/tdm_main.h"
#include "common/control_channel.h"
#include "common/text_codec.h"

namespace fiscora::client::ctl {
namespace {

using store::SettingDefinition;
using store::SettingId;
using store::SettingType;
using store::TdmMain;

// Accepts English and Hungarian words in any ASCII case: "Igen" is true and "N" is false. Anything
// else, the empty text included, gives no value, which checkValue reports as an error.
std::optional<bool> parseYesNo(std::string_view text)
{
    for (std::string_view yes : {"1", "yes", "y", "true", "on", "igen"}) {
        if (equalsIgnoreAsciiCase(text, yes))
            return true;
    }
    for (std::string_view no : {"0", "no", "n", "false", "off", "nem"}) {
        if (equalsIgnoreAsciiCase(text, no))
            return false;
    }
    return std::nullopt;
}

// Exactly eight ASCII digits: "12345678" passes, while the longer form "12345678-1-42" does not.
bool isTaxNumber(std::string_view text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Control characters would break the one-row-per-line output.
std::string oneLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative
        // there and would be replaced as well. Tabs are replaced too, since they separate the
        // columns.
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return out;
}

// Prints the message behind the program prefix and returns the usage exit code, for use directly
// in a return statement.
int usageError(CtlContext& ctx, std::string_view message)
{
    ctx.err() << text::kProgram << message << '\n';
    return kExitUsage;
}

// The name of a type for the list of known settings. Text leaves the switch, so the last return
// also serves as the fallback.
std::string_view typeText(SettingType type)
{
    switch (type) {
    case SettingType::Integer:
        return text::kTypeInteger;
    case SettingType::YesNo:
        return text::kTypeYesNo;
    case SettingType::Text:
        break;
    }
    return text::kTypeText;
}

// Shared by get and set: an unknown key is answered with the list of all known settings and their
// types, and the null result makes both commands return the usage code.
const SettingDefinition* findKey(CtlContext& ctx, std::string_view group, std::string_view name)
{
    const SettingDefinition* def = store::findSetting(group, name);
    if (def == nullptr) {
        ctx.err() << text::kProgram << text::kUnknownSetting << group << " " << name << text::kKnownSettings
                  << '\n';
        for (const auto& known : store::settingDefinitions())
            ctx.err() << "  " << known.group << " " << known.name << " (" << typeText(known.type) << ")\n";
    }
    return def;
}

// ---- get / set -----------------------------------------------------------------------------

/// Whether a secret is set, without revealing it: a value sealed with another machine's key is
/// set, but this machine cannot open it.
std::string_view secretStateText(TdmMain& dm, const SettingDefinition& def)
{
    switch (dm.secretState(def.id)) {
    case TdmMain::SecretState::Present:
        return text::kSecretSet;
    case TdmMain::SecretState::Empty:
        return text::kSecretEmpty;
    case TdmMain::SecretState::Unreadable:
        return text::kSecretSealedElsewhere;
    // A failed read of the store is not reported as an empty secret; it gets the text for an
    // unreadable one.
    case TdmMain::SecretState::StoreFailed:
        break;
    }
    return text::kSecretUnreadable;
}

int getCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.size() != 2)
        return usageError(ctx, std::string(user_text::kUsage) + "get CSOPORT NÉV");
    // The key is looked up before the store is opened, so a mistyped name is a usage error even
    // where no store can be read.
    const SettingDefinition* def = findKey(ctx, args[0], args[1]);
    if (def == nullptr)
        return kExitUsage;
    TdmMain* dm = ctx.readOnlyStore();
    if (dm == nullptr)
        return kExitFailure;
    // The value is read by its declared type, so a yes/no setting prints "yes" or "no" and not the
    // number it is stored as.
    switch (def->type) {
    case SettingType::Integer:
        ctx.out() << dm->intSetting(def->id) << '\n';
        break;
    case SettingType::YesNo:
        ctx.out() << (dm->yesNoSetting(def->id) ? "yes" : "no") << '\n';
        break;
    case SettingType::Text:
        // Secrets never leave the store through this tool; it only tells whether one is set.
        if (def->secret)
            ctx.out() << secretStateText(*dm, *def) << '\n';
        else
            ctx.out() << dm->textSetting(def->id) << '\n';
        break;
    }
    return kExitOk;
}

// A value checked against its key; an error text when it does not fit.
struct CheckedValue
{
    // Filled for Text settings only.
    std::string text;
    // The value of an Integer setting, or 1 and 0 for a yes/no one.
    std::int64_t number = 0;
    // Empty when the value fits; otherwise the other two fields must not be used.
    std::string error;
};

// Checks the raw text against the type of the setting and against the narrower rules of single
// keys, without touching the store. The caller learns of a refusal only through the error field.
CheckedValue checkValue(const SettingDefinition& def, const std::string& raw)
{
    CheckedValue value;
    switch (def.type) {
    case SettingType::Integer: {
        const auto number = parseWholeNumber<std::int64_t>(raw);
        if (!number)
            value.error = text::kIntegerExpected;
        else if (def.id == SettingId::WebServerPort && (*number < 1 || *number > 65535))
            value.error = text::kPortExpected;
        else if (def.id == SettingId::ServerTimeout && (*number < 1 || *number > 3600))
            value.error = text::kTimeoutExpected;
        else
            value.number = *number;
        break;
    }
    case SettingType::YesNo: {
        const auto yes = parseYesNo(raw);
        if (!yes)
            value.error = text::kYesNoExpected;
        else
            value.number = *yes ? 1 : 0;
        break;
    }
    case SettingType::Text:
        // The encoding is checked first, before the rules that look at the content. An empty
        // CommTestTaxNumber is allowed, which lets the setting be cleared, but ApiVersion must be
        // exactly "1.0" or "3.0".
        if (!store::isValidUtf8(raw))
            value.error = text::kNotUtf8;
        else if (def.id == SettingId::CommTestTaxNumber && !raw.empty() && !isTaxNumber(raw))
            value.error = text::kTaxNumberExpected;
        else if (def.id == SettingId::ApiVersion && raw != "1.0" && raw != "3.0")
            value.error = text::kApiVersionExpected;
        else
            value.text = raw;
        // The ALERT group has its own checks, which report a refusal by an exception; its message
        // becomes the error text here. They run only when the value has passed the checks above.
        if (value.error.empty() && def.group == "ALERT") {
            try {
                alert::checkAlertSetting(def.name, raw);
            } catch (const std::runtime_error& error) {
                value.error = error.what();
            }
        }
        break;
    }
    // Group and name are put before the error in this one place, so the branches above supply only
    // the reason.
    if (!value.error.empty())
        value.error = std::string(text::kMalformedValue) + std::string(def.group) + " "
                      + std::string(def.name) + ": " + value.error;
    return value;
}

// Arguments, key and value are all checked before the store is opened, so a refused call leaves
// the stored settings as they were.
int setCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.size() != 2 && args.size() != 3)
        return usageError(ctx,
                          std::string(user_text::kUsage) + "set CSOPORT NÉV ÉRTÉK"
                              + std::string(text::kSetSecretHint));
    const SettingDefinition* def = findKey(ctx, args[0], args[1]);
    if (def == nullptr)
        return kExitUsage;
    // The database version is maintained by the store itself and can be read with get but not set.
    if (def->id == SettingId::DbVersion)
        return usageError(ctx, std::string(text::kKeptByStore));

    std::string raw;
    if (def->secret) {
        // A secret on the command line would stay in the shell history and the process list.
        if (args.size() == 3 && args[2] != "-")
            return usageError(ctx, std::string(def->name) + std::string(text::kSecretNotAsArgument));
        // Reached for "set GROUP NAME" and for "set GROUP NAME -". Input without a line is an
        // error, but an empty line is a value like any other and goes on to checkValue.
        const auto line = readInputLine(ctx.in());
        if (!line)
            return usageError(ctx, std::string(text::kNoValueOnInput));
        raw = *line;
    } else {
        // A setting that is not secret must come as an argument; standard input is not read for
        // it.
        if (args.size() != 3)
            return usageError(ctx, std::string(user_text::kUsage) + "set CSOPORT NÉV ÉRTÉK");
        raw = args[2];
    }
    const CheckedValue value = checkValue(*def, raw);
    if (!value.error.empty())
        return usageError(ctx, value.error);

    TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    // Integer and yes/no settings share the numeric setter, because checkValue has already turned
    // both into a number.
    const bool written = def->type == SettingType::Text ? dm->setTextSetting(def->id, value.text)
                                                        : dm->setIntSetting(def->id, value.number);
    if (!written)
        return kExitFailure;
    // The entry names only the key. Adding the value would put secrets into the event log, which
    // the log command prints.
    dm->WriteLog(
        "SETTINGS", "CHANGE", "Change setting: " + std::string(def->group) + " " + std::string(def->name));
    return kExitOk;
}

// ---- user ----------------------------------------------------------------------------------

/// A running client reads the technical users again and submits what waited for them at its next
/// tick, as after the cache-clearing message. Nothing happens when no client runs.
void tellRunningClient()
{
    postControlMessage(control::kClientWindowClass, {.message = control::kClearSettingsCache});
}

// Tells whether the tax number is taken. The guard is declared before the statement, so the
// statement is destroyed first, while the lock is still held.
bool technicalUserExists(TdmMain& dm, std::string_view taxNumber)
{
    const auto guard = dm.lock();
    auto st = dm.db().prepare("select count(*) from nav_users where tax_number = :tax_number");
    st.bindText(":tax_number", taxNumber);
    return st.step() && st.int64(0) > 0;
}

// Collects the user from three arguments and three input lines, then refuses a duplicate, tests
// the credentials on request, stores the user, logs it and notifies a running client, in that
// order. A step that fails ends the command before the later ones.
int userAdd(CtlContext& ctx, std::span<const std::string> allArgs)
{
    bool check = false;
    bool force = false;
    std::vector<std::string> args;
    // The two options may stand anywhere; the other arguments keep their order, so "user add
    // 12345678 --check Name login" works as well.
    for (const auto& arg : allArgs) {
        if (arg == "--check")
            check = true;
        else if (arg == "--force")
            force = true;
        else
            args.push_back(arg);
    }
    // --force only overrides the result of --check, so on its own it is refused.
    if (args.size() != 3 || (force && !check))
        return usageError(ctx,
                          std::string(user_text::kUsage)
                              + "user add [--check [--force]] TAXNUMBER SUPPLIER_NAME LOGIN"
                              + std::string(text::kUserAddHint));
    store::TechnicalUser user;
    user.taxNumber = args[0];
    user.supplierName = args[1];
    user.username = args[2];
    if (!isTaxNumber(user.taxNumber))
        return usageError(ctx, std::string(text::kTaxNumberDigits) + user.taxNumber);
    if (!store::isValidUtf8(user.supplierName) || !store::isValidUtf8(user.username))
        return usageError(ctx, std::string(text::kUserTextNotUtf8));
    // Blanks are trimmed only for this test; the login is stored as it was given.
    if (trimBlanks(user.username).empty())
        return usageError(ctx, std::string(text::kEmptyLogin));
    // The order of this table is the order of the input lines: password, signing key, exchange
    // key. Each pointer leads into user, so the loop fills the fields directly.
    const std::pair<std::string*, std::string_view> secrets[] = {{&user.password, text::kPassword},
                                                                 {&user.xmlKey, text::kSigningKey},
                                                                 {&user.xmlPublicKey, text::kExchangeKey}};
    for (const auto& [field, what] : secrets) {
        auto line = readInputLine(ctx.in());
        // An empty line counts as missing, and the message names the secret that was expected
        // there.
        if (!line || line->empty())
            return usageError(ctx,
                              std::string(text::kMissingOnInput) + std::string(what)
                                  + std::string(text::kThreeInputLines));
        *field = std::move(*line);
    }
    TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    // The duplicate is looked for before the credential test, so no request goes out for a user
    // that could not be added anyway.
    if (technicalUserExists(*dm, user.taxNumber)) {
        ctx.err() << text::kProgram << text::kUserExists << user.taxNumber << text::kRemoveItFirst << '\n';
        return kExitFailure;
    }
    // Without --check nothing is sent and the user is stored untested.
    if (check && !checkTechnicalUserBeforeAdding(ctx, *dm, user, force))
        return kExitFailure;
    if (!dm->addTechnicalUser(user))
        return kExitFailure;
    dm->WriteLog("SETTINGS", "NAV_USER", "Add new user: " + user.taxNumber);
    // The message has to follow the storing: a client that read the users earlier would not find
    // the new one.
    tellRunningClient();
    return kExitOk;
}

int userList(CtlContext& ctx, std::span<const std::string> args)
{
    if (!args.empty())
        return usageError(ctx, std::string(user_text::kUsage) + "user list");
    TdmMain* dm = ctx.readOnlyStore();
    if (dm == nullptr)
        return kExitFailure;
    // Only the public columns are read: the secrets are neither unsealed nor shown.
    try {
        // Rows are printed while they are read, so the lock is held until the last one is out. If
        // reading fails halfway, the rows already printed remain and the exit status reports the
        // failure.
        const auto guard = dm->lock();
        auto st = dm->db().prepare("select tax_number, supplier_name, username from nav_users");
        while (st.step())
            ctx.out() << oneLine(st.text(0)) << '\t' << oneLine(st.text(1)) << '\t' << oneLine(st.text(2))
                      << '\n';
    } catch (const std::exception& e) {
        ctx.err() << text::kProgram << e.what() << '\n';
        return kExitFailure;
    }
    return kExitOk;
}

// The argument is not checked for its form; a number that matches no stored user is reported as
// unknown, and then nothing is logged and no client is told.
int userRemove(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.size() != 1)
        return usageError(ctx, std::string(user_text::kUsage) + "user remove ADÓSZÁM");
    TdmMain* dm = ctx.store();
    if (dm == nullptr)
        return kExitFailure;
    if (!dm->removeTechnicalUser(args[0])) {
        ctx.err() << text::kProgram << text::kNoSuchUser << args[0] << '\n';
        return kExitFailure;
    }
    dm->WriteLog("SETTINGS", "NAV_USER", "Remove user: " + args[0]);
    tellRunningClient();
    return kExitOk;
}

// Chooses the subcommand by the first argument and hands on the rest, so each one sees only its
// own arguments. The test for an empty list must come first, because args[0] and subspan(1) both
// need an element.
int userCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (args.empty())
        return usageError(ctx, std::string(user_text::kUsage) + "user add|list|remove|test ...");
    const std::string& sub = args[0];
    const auto rest = args.subspan(1);
    if (sub == "add")
        return userAdd(ctx, rest);
    if (sub == "list")
        return userList(ctx, rest);
    if (sub == "remove")
        return userRemove(ctx, rest);
    if (sub == "test")
        return userTestCommand(ctx, rest);
    return usageError(ctx, std::string(text::kUnknownUserCommand) + sub + " (add, list, remove, test)");
}

// ---- log -----------------------------------------------------------------------------------

int logCommand(CtlContext& ctx, std::span<const std::string> args)
{
    // 0 stands for a call without --limit. It cannot be confused with a given number, since those
    // start at 1; "--limit" without a number falls through to the usage error.
    std::int64_t limit = 0;
    if (args.size() == 2 && args[0] == "--limit") {
        const auto number = parseWholeNumber<std::int64_t>(args[1]);
        if (!number || *number < 1)
            return usageError(ctx, std::string(text::kLimitNeedsNumber));
        limit = *number;
    } else if (!args.empty()) {
        return usageError(ctx, std::string(user_text::kUsage) + "log [--limit N]");
    }
    TdmMain* dm = ctx.readOnlyStore();
    if (dm == nullptr)
        return kExitFailure;
    std::vector<store::LogEntry> entries;
    try {
        // The entries are copied out under the guard and printed after it is released, so slow
        // output does not hold the lock.
        const auto guard = dm->lock();
        entries = store::readLogEntries(dm->db(), limit);
    } catch (const std::exception& e) {
        ctx.err() << text::kProgram << e.what() << '\n';
        return kExitFailure;
    }
    std::size_t mismatching = 0;
    for (const auto& entry : entries) {
        // A row whose check value does not match is marked with "!" and counted for the closing
        // line. The exit status stays successful, so a script has to look at the marks or the
        // count.
        if (!entry.matches)
            ++mismatching;
        ctx.out() << (entry.matches ? ' ' : '!') << ' ' << entry.id << '\t' << entry.timestamp << '\t'
                  << oneLine(entry.module) << '\t' << oneLine(entry.function) << '\t'
                  << oneLine(entry.description) << '\t' << entry.hash << '\n';
    }
    ctx.out() << entries.size() << text::kLogRows << mismatching << text::kLogMismatching << '\n';
    return kExitOk;
}

} // namespace

// Registers get, set, user and log. The four user subcommands share one entry, because userCommand
// tells them apart itself.
void addStoreCommands(CommandTable& table)
{
    table.add({"get",
               "get CSOPORT NÉV           egy beállítás kiírása (titok csak beállítva / nincs beállítva)",
               getCommand});
    table.add({"set",
               "set CSOPORT NÉV ÉRTÉK     beállítás tárolása a saját típusában\n"
               "set CSOPORT NÉV           titkos beállítás tárolása a szabványos bemenetről",
               setCommand});
    table.add({"user",
               "user add [--check [--force]] ADÓSZÁM NÉV LOGIN\n"
               "                          új technikai felhasználó; a jelszót, az aláírókulcsot és a\n"
               "                          cserekulcsot a szabványos bemenet három sorából olvassa; --check\n"
               "                          esetén csak akkor tárolja, ha a SERVER_URI szolgáltatás\n"
               "                          elfogadja (--force: mindenképp)\n"
               "user list                 a technikai felhasználók (a titkaik soha)\n"
               "user remove ADÓSZÁM       technikai felhasználó törlése\n"
               "user test [ADÓSZÁM]       technikai felhasználónként egy tokenkérés: OK vagy Hiba",
               userCommand});
    table.add({"log",
               "log [--limit N]           az eseménynapló; a nem egyező ellenőrző értékű sorok jele: !",
               logCommand});
}

} // namespace fiscora::client::ctl
