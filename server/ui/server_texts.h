/*
 * Keeps the Hungarian wording as string constants in one namespace, with no logic of its own. Many
 * entries are fragments that end in a colon and a space or begin with a comma, so that a path, a
 * number or another fragment can be joined to them directly. Each is an inline constexpr view of a
 * literal, so the header can be included by several source files and the text stays valid for the
 * whole run. The window uses some of them too, such as kClientHasNotTakenPath and
 * kDatabaseGoneMeanwhile, so new wording there also changes what it shows.
 */
#pragma once

#include <string_view>

#include "common/user_texts.h"

/// The texts FiscoraServer writes for a person without a window: error lines on the standard
/// error ("FiscoraServer: " and the text, then what it names) and the progress and result lines
/// on the standard output. Syntax and the "KEY=value" lines of the settings stay as they are.
namespace fiscora::server::shell::text {

inline constexpr std::string_view kProgram = "FiscoraServer: ";

// The command line.
inline constexpr std::string_view kUnknownArgument = "ismeretlen argumentum: ";
inline constexpr std::string_view kNoWindowInThisBuild =
    "ez a változat ablak nélkül fut: a --headless kapcsolóval indítható.";
// The line break inside the text is part of it: neighbouring literals are joined without any
// separator, so a break has to be written as \n.
inline constexpr std::string_view kAdministrationHint =
    "A FiscoraServer.ini kezelése (--headless kapcsolóval vagy anélkül; a jelszavakat a szabványos\n"
    "bemenet első sorából olvassa, soha nem a parancssorból):";
inline constexpr std::string_view kTakeOverHint =
    "A futó exportfolyamat a következő menete elején veszi át a módosított beállításokat: a módosult\n"
    "listát újra betölti és ellenőrzi, az új XML útvonalat pedig megkapja a kliens, mielőtt oda bármi\n"
    "kerülne.";
inline constexpr std::string_view kManualHint = "Részletes leírás: man FiscoraServer";

// The headless run.
inline constexpr std::string_view kNotPrepared =
    "nem sikerült előkészíteni az exportot, ezért az exportfolyamat nem indul el.";
inline constexpr std::string_view kPaused =
    "Az exportfolyamat szünetel; a \"FiscoraServer --headless start\" indítja el.";
inline constexpr std::string_view kEnded = "A FiscoraServer leállt.";
inline constexpr std::string_view kDropFolderMissing =
    "Az XML útvonal (XMLPath) nincs beállítva vagy nem létezik: ";
inline constexpr std::string_view kNoDatabaseReady = "Nincs exportálható adatbázis.";
// First piece of a line built from fragments. With the folder /xml, a period of 10 and 3 databases
// the pieces can give "... XML útvonal /xml, a kliens elindítva, keresési időköz 10 mp,
// adatbázisok 3".
inline constexpr std::string_view kPrepared = "Az export előkészítve: XML útvonal ";
inline constexpr std::string_view kClientStarted = ", a kliens elindítva";
inline constexpr std::string_view kClientWoken = ", a kliens értesítve";
inline constexpr std::string_view kSearchPeriod = ", keresési időköz ";
inline constexpr std::string_view kSeconds = " mp";
inline constexpr std::string_view kDatabasesCounted = ", adatbázisok ";
inline constexpr std::string_view kRunning = "Az exportfolyamat fut.";
inline constexpr std::string_view kHeld = "A számlák átadása szünetel: ";
// Leaves a bracket open that kListReloaded closes, so the two have to be changed together.
inline constexpr std::string_view kListChanged = "Az adatbázislista megváltozott (";
inline constexpr std::string_view kListReloaded = "): újra betöltve és ellenőrizve.";
inline constexpr std::string_view kDropFolderChanged = "Az XML útvonal megváltozott: ";
inline constexpr std::string_view kClientToldFirst = "; a kliens a következő menet előtt értesül.";
inline constexpr std::string_view kHandedOver = " átadva";
// The window's PrepareExport appends the configured folder to this text, hence the colon and the
// space at the end.
inline constexpr std::string_view kClientHasNotTakenPath =
    "A Fiscora program még nem vette át az XML útvonalat; a számlák átadása addig szünetel: ";
// Shown by mniEditDatabaseClick when the edited entry is no longer found after the list was read
// again.
inline constexpr std::string_view kDatabaseGoneMeanwhile =
    "Az adatbázis időközben lekerült a listáról, ezért nem módosítható.";
inline constexpr std::string_view kClientTookPath = "A Fiscora program átvette az XML útvonalat: ";
inline constexpr std::string_view kDropFolderGone = "Az XML útvonal eltűnt: ";
inline constexpr std::string_view kSecondInstance = "már fut egy FiscoraServer ennek a felhasználónak.";
inline constexpr std::string_view kLeftForLater = " egy későbbi menetre marad";

// The state column of a database row, as the window's icons show it.
inline constexpr std::string_view kStateUnknown = "ismeretlen";
// With its six neighbours this covers the seven DatabaseState values that the window's stateIcon
// draws, so a new state needs a word here as well as an icon there.
inline constexpr std::string_view kStateReady = "kész";
inline constexpr std::string_view kStateFileNotFound = "az adatbázisfájl nem található";
inline constexpr std::string_view kStateLoginRejected = "a bejelentkezés elutasítva";
inline constexpr std::string_view kStateTooOld = "túl régi változat";
inline constexpr std::string_view kStateBusy = "exportál";
inline constexpr std::string_view kStateFailed = "hiba";

// The database list: "Adatbázisok: 3 / 2 (felsorolt / engedélyezett)".
inline constexpr std::string_view kDatabases = "Adatbázisok: ";
inline constexpr std::string_view kListedEnabled = " (felsorolt / engedélyezett)";

// The administration commands.
inline constexpr std::string_view kPasswordLine = "a jelszót a szabványos bemenet egy sorában kell megadni";
// Unlike the hints above, this is a single line: the two literals meet without a \n, and the space
// before the first closing quote separates the words.
inline constexpr std::string_view kRunningServerTakesOver =
    "a futó FiscoraServer a következő menete elején veszi át a módosítást (az új XML útvonalat előbb "
    "elküldi a kliensnek).";
inline constexpr std::string_view kListFull =
    "a lista már tele van, legfeljebb ennyi adatbázist tartalmazhat: ";
inline constexpr std::string_view kNoSuchDatabase = "nincs ilyen számú adatbázis: ";
inline constexpr std::string_view kRemoved = "Törölve: ";
inline constexpr std::string_view kVatCases = "ÁFA-esetek: ";
inline constexpr std::string_view kNoSuchFolder = "nincs ilyen mappa: ";
// The limits 5 and 60 are written out here, while the window's scroll bar takes its own from
// ServerConfig::kMinSearchPeriod and kMaxSearchPeriod. Whoever changes those constants has to
// change this sentence too.
inline constexpr std::string_view kSearchPeriodRange =
    "a keresési időköz 5 és 60 másodperc közötti lehet, nem ";
inline constexpr std::string_view kNoSuchCompany = "nincs ilyen számú cég: ";
inline constexpr std::string_view kImported = "Importálva: ";
inline constexpr std::string_view kOnOrOff = "a --start-at-logon értéke on vagy off lehet, nem ";

} // namespace fiscora::server::shell::text
