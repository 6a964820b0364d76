#pragma once

#include <filesystem>
#include <string>
#include <string_view>

/// Texts of the house's own that may reach a user (message boxes, balloons, status lines and the
/// standard error of the programs), in Hungarian. The system's own texts stay where they are used,
/// exactly as the system words them; these are the ones it leaves to us. A failure text names
/// what failed, then the library's or the operating system's own reason as it gives it.
namespace fiscora::user_text {

inline constexpr std::string_view kCannotOpen = "Nem sikerült megnyitni: ";
inline constexpr std::string_view kCannotRead = "Nem sikerült beolvasni: ";
inline constexpr std::string_view kCannotWrite = "Nem sikerült kiírni: ";
inline constexpr std::string_view kCannotCreate = "Nem sikerült létrehozni: ";
inline constexpr std::string_view kCannotAddToArchive = "Nem sikerült az archívumba tenni: ";
inline constexpr std::string_view kCannotSetEntryAttributes = "Nem sikerült beállítani a jellemzőit: ";
inline constexpr std::string_view kCannotWriteArchive = "Nem sikerült kiírni az archívumot";
inline constexpr std::string_view kCannotListenOnPort = "Nem sikerült figyelni a TCP porton: ";
inline constexpr std::string_view kCannotProtectDatabasePassword =
    "Nem sikerült védett formában tárolni az adatbázis jelszavát";
inline constexpr std::string_view kFileTooShort = "a fájl rövidebb a vártnál";
inline constexpr std::string_view kUnexpectedCycleFailure = "Váratlan hiba a számlák feldolgozása közben";
inline constexpr std::string_view kCannotRestrictAccess = "Nem sikerült a felhasználóra korlátozni: ";
inline constexpr std::string_view kNotOwnFolder = "Nem ennek a felhasználónak a mappája: ";
inline constexpr std::string_view kChannelPathTooLong = "A vezérlőcsatorna útvonala túl hosszú: ";
inline constexpr std::string_view kChannelTaken = "Egy másik program már fogadja ezeket az üzeneteket: ";
inline constexpr std::string_view kCannotCreateChannel = "Nem sikerült létrehozni a vezérlőcsatornát";
inline constexpr std::string_view kCannotListenOnChannel = "Nem sikerült figyelni a vezérlőcsatornán: ";
inline constexpr std::string_view kCannotWatchChannel = "Nem sikerült figyelni a vezérlőcsatornát";
inline constexpr std::string_view kNoComputerName =
    "A gépnek nincs sem gépazonosítója (machine-id), sem gépneve";
inline constexpr std::string_view kTooManyDatabases = "Legfeljebb ennyi adatbázis lehet a listában: ";
inline constexpr std::string_view kCannotUnseal = "Nem sikerült feloldani a tárolt titkot: ";
inline constexpr std::string_view kInvalidStoredTime = "Érvénytelen időbélyeg az adatbázisban: ";
inline constexpr std::string_view kDatabaseCheckFailed = "Nem sikerült ellenőrizni az adatbázist: ";
inline constexpr std::string_view kInvoiceGone = "A számla már nem létezik: ";
inline constexpr std::string_view kNumberDoesNotFit = "A szám nem fér el a mezőben: ";
inline constexpr std::string_view kDamagedKeyFile = "Sérült a gép kulcsfájlja: ";
inline constexpr std::string_view kNoRandomData = "Nem sikerült véletlen adatot kapni a titkosításhoz";
inline constexpr std::string_view kCannotSeal = "Nem sikerült titkosítani az értéket";
inline constexpr std::string_view kCannotLoadSchema = "Nem sikerült betölteni az XML sémát: ";

// A reply of the authority's service that cannot be read.
inline constexpr std::string_view kReplyNotXml = "A válasz nem jól formázott XML: ";
inline constexpr std::string_view kReplyWithoutRoot = "A válaszban nincs gyökérelem";
inline constexpr std::string_view kNotOneTextNode = "Az elem nem egyetlen szövegből áll: ";
inline constexpr std::string_view kReplyInvoiceNotBase64 =
    "queryInvoiceData: a válaszban lévő számla nem base64 kódolású";

// The reasons the authority (or the client) gave for an invoice's outcome: the source of each
// reason, and the tray message of an invoice the authority did not accept.
inline constexpr std::string_view kReasonBusiness = "Üzleti ellenőrzés";
inline constexpr std::string_view kReasonTechnical = "Technikai ellenőrzés";
inline constexpr std::string_view kReasonLocal = "A program nem küldte be";
inline constexpr std::string_view kInvoiceAbortedBefore = "A NAV nem fogadta be a(z) ";
inline constexpr std::string_view kInvoiceAbortedAfter = " számlát (ABORTED).";

// The command lines of both programs: "PROGRAM: <text><what>". Syntax after "használat: " stays
// as it is typed.
inline constexpr std::string_view kUsage = "használat: ";
inline constexpr std::string_view kUnknownCommand = "ismeretlen parancs: ";

// The marks before a message on the standard error of a program without a window: the kind of
// message box or balloon it stands for.
inline constexpr std::string_view kMarkInformation = "tájékoztatás";
inline constexpr std::string_view kMarkWarning = "figyelmeztetés";
inline constexpr std::string_view kMarkError = "hiba";
inline constexpr std::string_view kMarkQuestion = "kérdés";
inline constexpr std::string_view kMarkMessage = "üzenet";
inline constexpr std::string_view kMarkBalloon = "értesítés";

/// "<failure><what>: <reason>", or without the reason when there is none.
inline std::string failureText(std::string_view failure, std::string_view what, std::string_view reason = {})
{
    std::string text = std::string(failure) + std::string(what);
    if (!reason.empty())
        text += ": " + std::string(reason);
    return text;
}

/// The same for a file or folder.
inline std::string
fileFailure(std::string_view failure, const std::filesystem::path& path, std::string_view reason = {})
{
    return failureText(failure, std::string_view(path.native()), reason);
}

} // namespace fiscora::user_text
