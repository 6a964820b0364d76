/*
 * Holds the Hungarian wording of fiscoractl as constants, so that the commands phrase the same
 * thing alike. Many of them are pieces of a sentence, not whole ones: the caller writes them one
 * after another with names and numbers between. Spaces, colons, semicolons and brackets at either
 * end are therefore part of the text, and changing one changes every line built with it. None ends
 * in a newline; the caller adds it.
 */
#pragma once

#include <string_view>

#include "common/user_texts.h"

/// The texts fiscoractl writes for a person: its error lines on the standard error and the
/// sentences of its results. Each error line is "fiscoractl: " and the text, then what it names.
/// Syntax (command words, GROUP NAME, --yes) stays as it is typed; output that scripts read
/// (values of `get`, the tab-separated rows of `invoices`, `user list` and `log`) is not text of
/// this kind and keeps its form.
namespace fiscora::client::ctl::text {

inline constexpr std::string_view kProgram = "fiscoractl: ";

// The command line.
inline constexpr std::string_view kNoSuchFolder = "nincs ilyen mappa: ";
// runCtl puts kProgram before it and the option after it: --foo gives "fiscoractl: ismeretlen
// kapcsoló: --foo".
inline constexpr std::string_view kUnknownOption = "ismeretlen kapcsoló: ";
// Explains the placeholder MAPPA, which printUsage writes in its first line; the two have to keep
// the same word.
inline constexpr std::string_view kUsageHint =
    "MAPPA: a programmappa (alapértelmezés: a fiscoractl saját mappája).";
inline constexpr std::string_view kCommandsHeading = "Parancsok:";
inline constexpr std::string_view kManualHint = "Részletes leírás: man fiscoractl";

// Settings.
inline constexpr std::string_view kUnknownSetting = "ismeretlen beállítás: ";
// Continues a line that has already named the unknown setting, hence the semicolon at its start.
inline constexpr std::string_view kKnownSettings = "; az ismert beállítások:";
inline constexpr std::string_view kTypeInteger = "egész szám";
inline constexpr std::string_view kTypeYesNo = "igen/nem";
inline constexpr std::string_view kTypeText = "szöveg";
inline constexpr std::string_view kMalformedValue = "hibás érték: ";
inline constexpr std::string_view kIntegerExpected = "egész szám kell";
// The bounds here are only words. When the accepted range changes, this text has to change with
// it, and so does kTimeoutExpected.
inline constexpr std::string_view kPortExpected = "TCP port kell (1 és 65535 között)";
inline constexpr std::string_view kTimeoutExpected = "várakozási idő kell másodpercben (1 és 3600 között)";
inline constexpr std::string_view kYesNoExpected = "igen vagy nem (1 vagy 0) kell";
inline constexpr std::string_view kNotUtf8 = "a szöveg nem érvényes UTF-8";
inline constexpr std::string_view kTaxNumberExpected = "8 számjegyű adószám kell";
inline constexpr std::string_view kApiVersionExpected = "1.0 vagy 3.0 kell";
inline constexpr std::string_view kKeptByStore = "a SYSTEM DB_VERSION értékét az adatbázis maga kezeli";
// Starts with a space because the setting's name comes before it. An argument could be seen in the
// process list and in the shell's history, which standard input avoids.
inline constexpr std::string_view kSecretNotAsArgument =
    " titok: a szabványos bemeneten kell megadni, nem argumentumként";
inline constexpr std::string_view kNoValueOnInput = "nincs érték a szabványos bemeneten";
inline constexpr std::string_view kSetSecretHint =
    " (titok: set CSOPORT NÉV, az érték a szabványos bemeneten)";

// What `get` prints instead of a secret.
inline constexpr std::string_view kSecretSet = "(beállítva)";
inline constexpr std::string_view kSecretEmpty = "(nincs beállítva)";
// Kept apart from kSecretEmpty and kSecretUnreadable: a value is stored, but it was sealed with
// another machine's key, so the user is not led to think that nothing was set.
inline constexpr std::string_view kSecretSealedElsewhere =
    "(beállítva, de egy másik gép kulcsával lezárva: itt nem nyitható meg)";
inline constexpr std::string_view kSecretUnreadable = "(nem olvasható)";

// Technical users.
inline constexpr std::string_view kUserAddHint =
    " (a jelszó, az aláírókulcs és a cserekulcs a szabványos bemenet három sorában)";
// Ends in a colon for the refused number to follow, while kTaxNumberExpected is complete as it
// stands.
inline constexpr std::string_view kTaxNumberDigits = "az adószám 8 számjegyből áll: ";
inline constexpr std::string_view kUserTextNotUtf8 = "a szállító neve és a login csak UTF-8 szöveg lehet";
inline constexpr std::string_view kEmptyLogin = "a login nem lehet üres";
// This and the next two are bare nouns, so that one of them can finish kMissingOnInput. Their
// order is that of the three input lines, which kUserAddHint and kThreeInputLines spell out as
// well; all of these have to agree.
inline constexpr std::string_view kPassword = "jelszó";
inline constexpr std::string_view kSigningKey = "aláírókulcs";
inline constexpr std::string_view kExchangeKey = "cserekulcs";
inline constexpr std::string_view kMissingOnInput = "hiányzik a szabványos bemenetről: ";
inline constexpr std::string_view kThreeInputLines = " (három sor: jelszó, aláírókulcs, cserekulcs)";
inline constexpr std::string_view kUserExists = "már van technikai felhasználó ezzel az adószámmal: ";
// Follows the tax number after kUserExists: "már van technikai felhasználó ezzel az adószámmal:
// 12345678; előbb törölni kell".
inline constexpr std::string_view kRemoveItFirst = "; előbb törölni kell";
inline constexpr std::string_view kNoSuchUser = "nincs technikai felhasználó ezzel az adószámmal: ";
inline constexpr std::string_view kNoUsers = "nincs bejegyzett technikai felhasználó";
inline constexpr std::string_view kUsersUnreadable =
    "a technikai felhasználók nem olvashatók (talán egy másik gépen lezárt titkok)";
inline constexpr std::string_view kUnknownUserCommand = "ismeretlen user parancs: ";
inline constexpr std::string_view kCredentialsRejected =
    "a szolgáltatás nem fogadta el a belépési adatokat: ";
// One of two endings for a line begun with kCredentialsRejected: this one when --force stored the
// user all the same, kNothingStored when the refusal stood.
inline constexpr std::string_view kStoredAnyway = "; a --force miatt mégis tárolva";
inline constexpr std::string_view kNothingStored = "; semmi nem lett tárolva (a --force mégis tárolja)";

// The event log: "N sor, ebből M ellenőrző értéke nem egyezik (jelölés: !)".
inline constexpr std::string_view kLogRows = " sor, ebből ";
// With 120 rows and 2 mismatches the line reads "120 sor, ebből 2 ellenőrző értéke nem egyezik
// (jelölés: !)". The exclamation mark explains a sign in the listing and has to stay the same as
// that sign.
inline constexpr std::string_view kLogMismatching = " ellenőrző értéke nem egyezik (jelölés: !)";
inline constexpr std::string_view kLimitNeedsNumber = "a --limit után pozitív egész szám kell";

// Invoices, exports, the running client.
inline constexpr std::string_view kClearNeedsConfirmation =
    "az invoices clear minden tárolt számlát töröl, és nem vonható vissza; megerősítés: invoices clear --yes";
// A count goes before it. Hungarian keeps the singular after a number, so one form serves 1 and
// 200 alike.
inline constexpr std::string_view kExportedInvoices = " számla";
inline constexpr std::string_view kExportedLogRows = " naplósor";
inline constexpr std::string_view kNotAMessageNumber = "nem üzenetszám: ";
// After an unanswered message, sendCommand chooses between this and kClientNotAnswering by whether
// the client's control window exists.
inline constexpr std::string_view kClientNotListening = "a kliens nem fut";
inline constexpr std::string_view kClientNotAnswering =
    "a kliens fut, de nem válaszolt (talán egy üzenetablak vár válaszra az asztalon)";
inline constexpr std::string_view kTestEndedWithError = "a teszt hibával ért véget: ";
inline constexpr std::string_view kNoSuchInvoiceRow = "nincs ilyen számú számlasor: ";
inline constexpr std::string_view kShowIdHint = " (AZONOSÍTÓ: a számlasor száma)";

// `show`: the heading of an invoice's documents.
inline constexpr std::string_view kTaxNumberLabel = "Adószám: ";
inline constexpr std::string_view kInvoiceNumberLabel = "Számlaszám: ";
inline constexpr std::string_view kReasonLabel = "Indoklás: ";

// `status`: one line per subject, "<subject>: <state>".
inline constexpr std::string_view kProgramFolder = "Programmappa: ";
inline constexpr std::string_view kClient = "Kliens: ";
inline constexpr std::string_view kClientNotRunning = "nem fut";
inline constexpr std::string_view kClientRunning = "fut";
// Leaves a bracket open: the process number and the closing bracket have to follow. kClientRunning
// is the form without a number.
inline constexpr std::string_view kClientProcess = "fut (folyamat ";
inline constexpr std::string_view kFromAnotherFolder = ", de másik programmappából: ";
inline constexpr std::string_view kReadiness = "Készenlét: ";
inline constexpr std::string_view kReady = "kész";
inline constexpr std::string_view kNotReady = "nem kész: ";
inline constexpr std::string_view kStoreNotUsable =
    "a Fiscora.db adatbázis nem nyitható meg vagy nem a program mostani változatáé.";
inline constexpr std::string_view kDropFolder = "Számlák könyvtára: ";
inline constexpr std::string_view kDropFolderNotSet = "(nincs beállítva)";
inline constexpr std::string_view kDocumentsWaiting = " dokumentum vár átvételre";
inline constexpr std::string_view kCountsHeading = "Számlák (átvétel szerint):";
// Each heading ends on a multiple of 8 characters (8, 16 and 24), so counts set right-aligned in
// 8-character columns stand under them. In UTF-8 the "ö" takes two bytes, so the byte length is
// 25, not 24.
inline constexpr std::string_view kCountsColumns = "      ma   7 nap  összes";
inline constexpr std::string_view kNoInvoicesYet = "Számlák: még nincs átvett számla.";
inline constexpr std::string_view kWaitingForSubmission = "beküldésre vár";
inline constexpr std::string_view kWaitingForResult = "beküldve, eredményre vár";
inline constexpr std::string_view kWithWarning = ", figyelmeztetéssel";
inline constexpr std::string_view kNothingWaiting = "Várakozó számla: nincs.";
inline constexpr std::string_view kOldestWaiting = "Legrégebben várakozó számla: ";
inline constexpr std::string_view kTaxNumberOf = ", adószám ";
// Closes a bracket that the text before it must have opened.
inline constexpr std::string_view kTakenIn = "), átvéve ";
// Comes after the length of the wait, as in "40 perce vár; ", and leaves the line open for what
// the invoice is waiting for.
inline constexpr std::string_view kWaits = " vár; ";
inline constexpr std::string_view kNoUserForTaxNumber = "; az adószámhoz nincs technikai felhasználó";
inline constexpr std::string_view kLastExchange = "Utolsó kapcsolat az adóhatósággal: ";
inline constexpr std::string_view kNoExchangeYet = "még nem volt.";
// The names in brackets here and in kStatusQuery are the authority's own operation names and stay
// untranslated.
inline constexpr std::string_view kSubmission = "beküldés (manageInvoice)";
inline constexpr std::string_view kStatusQuery = "állapotlekérdezés (queryInvoiceStatus)";
// The point makes an ordinal of the number before it: 12 gives "12. számla: ".
inline constexpr std::string_view kOfInvoice = ". számla: ";
inline constexpr std::string_view kInvoiceDeletedSince = "a számla azóta törölve";
// Promises another try in the next round, which kQueryFailed does not.
inline constexpr std::string_view kSubmissionFailed = "nem sikerült, a számla a következő körben újra megy";
inline constexpr std::string_view kQueryFailed = "nem sikerült";
// Opens the bracket that kTransaction closes, so the two are used as a pair with a value between
// them.
inline constexpr std::string_view kAccepted = "elfogadva (";
inline constexpr std::string_view kTransaction = "), tranzakció ";

// How long an invoice has waited: "2 nap 3 óra 5 perce", "40 perce".
inline constexpr std::string_view kDays = " nap ";
inline constexpr std::string_view kHours = " óra ";
// Ends the phrase, so unlike kDays and kHours it has no space after it. A wait of 3065 minutes is
// 2 days (2880), 3 hours (180) and 5 minutes: "2 nap 3 óra 5 perce".
inline constexpr std::string_view kMinutesAgo = " perce";
// Complete without a number, as is kUnknownWait: each takes the place of the whole phrase, so "
// vár; " can follow it too.
inline constexpr std::string_view kUnderAMinute = "kevesebb mint egy perce";
inline constexpr std::string_view kUnknownWait = "ismeretlen ideje";

} // namespace fiscora::client::ctl::text
