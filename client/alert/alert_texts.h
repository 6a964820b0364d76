/*
 * Keeps the wording of the alerts in one place as compile-time constants, with no logic of its
 * own. Many texts are pieces to be joined: a label ends in a colon and a blank so that a value can
 * follow it directly, while leads and advice are sentences. The settings code puts its error
 * prefixes in front of a rejected value in this way. The literals hold accented letters in plain
 * char strings, so their bytes depend on the encoding the source is read in and compiled to.
 */
#pragma once

#include <string_view>

/// The Hungarian texts of the alerts: subjects, the opening sentence and the advice of each kind,
/// and the messages of the alert commands. Each subject begins with the program's name so that
/// a mail filter can sort the alerts.
namespace fiscora::client::alert::text {

// The subjects below do not carry the prefix; joined, the first one reads "Fiscora: a NAV
// elutasított számlát".
inline constexpr std::string_view kSubjectPrefix = "Fiscora: ";

inline constexpr std::string_view kAbortedSubject = "a NAV elutasított számlát";
// Adjacent literals are joined without a break, so the blank before the first closing quote is
// what separates the words.
inline constexpr std::string_view kAbortedLead =
    "A NAV feldolgozta, de hibásnak találta (ABORTED) az alábbi számlákat. Ezek a számlák nem "
    "számítanak beküldöttnek.";
inline constexpr std::string_view kAbortedAdvice =
    "Teendő: javítsa a hibát a számlázó programban, és küldje be a számlát újra (módosító vagy új "
    "számlaként, ahogy a hibaüzenet kéri). A beküldési határidő a számla kiállításától számít.";

inline constexpr std::string_view kRefusedSubject = "számla beküldése végleg elutasítva";
// Covers two cases that are not retried: the authority turned the submission down, or the data
// could not be converted. ABORTED above differs in that the authority took the invoice and found
// it wrong while processing.
inline constexpr std::string_view kRefusedLead =
    "Az alábbi számlákat nem lehetett beküldeni, és a Fiscora nem is próbálja újra: a NAV a "
    "beküldéskor elutasította, vagy a számla adatai nem alakíthatók át a NAV formájára.";
inline constexpr std::string_view kRefusedAdvice =
    "Teendő: javítsa a számla adatait a számlázó programban a hibaüzenet szerint, és adja át újra "
    "a számlát.";

inline constexpr std::string_view kWarnSubject = "figyelmeztetéssel befogadott számla";
inline constexpr std::string_view kWarnLead =
    "A NAV befogadta az alábbi számlákat, de figyelmeztetést adott hozzájuk (WARN).";
inline constexpr std::string_view kWarnAdvice =
    "Teendő: nézze át a figyelmeztetést; ha a számla adata hibás, javítsa módosító számlával.";

inline constexpr std::string_view kNotReadySubject = "a számlák beküldése áll";
inline constexpr std::string_view kNotReadyLead = "A Fiscora régóta nem tud számlát beküldeni.";
inline constexpr std::string_view kNotReadyAdvice =
    "Teendő: hárítsa el az okot (technikai felhasználó, számlák könyvtára, internetkapcsolat), "
    "különben a számlák nem jutnak el határidőre a NAV-hoz.";
inline constexpr std::string_view kNotReadySince = "Nem kész ekkor óta: ";
inline constexpr std::string_view kReason = "Ok: ";
inline constexpr std::string_view kAuthorityUnreachable = "A NAV szervere nem érhető el.";

inline constexpr std::string_view kReadySubject = "a számlák beküldése újra működik";
inline constexpr std::string_view kReadyLead = "A Fiscora újra beküldi a számlákat.";
inline constexpr std::string_view kReadyAdvice = "Teendő nincs.";
inline constexpr std::string_view kReadySince = "Újra kész: ";

inline constexpr std::string_view kWaitingSubject = "régóta várakozó számla";
inline constexpr std::string_view kWaitingLead =
    "Az alábbi számlák régóta várnak beküldésre vagy a NAV feldolgozására.";
// Quotes the command "fiscoractl status", so a renamed command has to be changed here too.
inline constexpr std::string_view kWaitingAdvice =
    "Teendő: ellenőrizze a Fiscora állapotát (fiscoractl status) és a technikai felhasználót; a "
    "beküldési határidő a számla kiállításától számít.";

inline constexpr std::string_view kExportFailedSubject = "hiba a számlák átadásában";
inline constexpr std::string_view kExportFailedLead =
    "A FiscoraServer nem tudta átadni a számlákat a számlázó program adatbázisából.";
inline constexpr std::string_view kExportFailedAdvice =
    "Teendő: ellenőrizze az adatbázis-kiszolgálót és a FiscoraServer beállításait.";

inline constexpr std::string_view kExportStoppedSubject = "a FiscoraServer leállt";
// Tells what stops: new invoices no longer reach Fiscora. When the client itself ends, the text
// below says that submission stops instead.
inline constexpr std::string_view kExportStoppedLead =
    "A FiscoraServer leállt: amíg nem fut, új számla nem jut el a Fiscorához.";
inline constexpr std::string_view kExportStoppedAdvice = "Teendő: indítsa el újra a FiscoraServert.";

inline constexpr std::string_view kClientEndSubject = "a Fiscora hiba miatt leállt";
inline constexpr std::string_view kClientEndLead =
    "A Fiscora hiba miatt leállt: amíg nem fut, a számlák nem kerülnek beküldésre.";
inline constexpr std::string_view kClientEndAdvice =
    "Teendő: hárítsa el a hibát, és indítsa el újra a Fiscorát.";

inline constexpr std::string_view kDigestSubject = "napi összesítő a hibás és figyelmeztetéses számlákról";
inline constexpr std::string_view kDigestLead = "A nap elutasított és figyelmeztetéssel befogadott számlái:";
inline constexpr std::string_view kDigestAdvice =
    "Teendő: a hibás számlákat javítsa és küldje be újra; a részletek a korábbi értesítőkben és a "
    "Fiscora naplójában vannak.";
// These three have no colon, so code that puts a value after them must add the separator. The
// first stands for invoices rejected in processing, the second for those refused at submission;
// keep the wording distinct.
inline constexpr std::string_view kDigestAborted = "Elutasítva";
inline constexpr std::string_view kDigestRefused = "Beküldés elutasítva";
inline constexpr std::string_view kDigestWarn = "Figyelmeztetés";

inline constexpr std::string_view kTestSubject = "próba értesítő";
inline constexpr std::string_view kTestLead =
    "Ez egy próba értesítő. Ha megkapta, a Fiscora értesítései ide is megérkeznek.";
inline constexpr std::string_view kTestAdvice = "Teendő nincs.";

// The export service's events.
inline constexpr std::string_view kDatabase = "Adatbázis: ";
inline constexpr std::string_view kNotHandedOver = "Át nem adott számlák: ";
inline constexpr std::string_view kStopRequested = "Leállítás kérésre (például a szolgáltatás leállítása).";

// The lines of one invoice.
inline constexpr std::string_view kInvoiceNumber = "Számlaszám: ";
inline constexpr std::string_view kTaxNumber = "Adószám: ";
inline constexpr std::string_view kSupplier = "Kiállító: ";
inline constexpr std::string_view kStatus = "Állapot: ";
inline constexpr std::string_view kAuthoritySaid = "A NAV válasza: ";
inline constexpr std::string_view kTakenAt = "Beolvasva: ";
// Brackets set this and the next text apart from real data, as they tell that something is
// missing.
inline constexpr std::string_view kNoDetail = "(nincs részlet)";
inline constexpr std::string_view kInvoiceGone = "(a számla már nincs a Fiscora adatbázisában)";
inline constexpr std::string_view kTime = "Időpont: ";
inline constexpr std::string_view kComputer = "Számítógép: ";
inline constexpr std::string_view kFolder = "Programmappa: ";
// Starts with a blank so that a number can stand right before it: 3 gives "3 számla". Hungarian
// keeps the noun in the singular after a number, so no plural form is needed.
inline constexpr std::string_view kCountSuffix = " számla";

// Failures of a delivery (what follows is libcurl's own reason or the receiver's status).
inline constexpr std::string_view kMailFailed = "Az e-mail értesítő küldése nem sikerült: ";
inline constexpr std::string_view kWebhookFailed = "A webhook értesítő küldése nem sikerült: ";
// Begins in lower case and has no colon, so it reads on after the failure text above and takes the
// status after its blank.
inline constexpr std::string_view kWebhookStatus = "a fogadó válaszának állapota ";
// Names the same settings that mailConfigured and webhookConfigured test: server and recipients
// together, or the webhook address alone.
inline constexpr std::string_view kNoChannel =
    "Nincs beállítva értesítési csatorna (ALERT / SMTP_SERVER és MAIL_TO, vagy WEBHOOK_URL).";
inline constexpr std::string_view kWebhookNotHttps = "A webhook címe csak https:// kezdetű lehet: ";
// The values named here have to agree with the comparison in checkAlertSetting.
inline constexpr std::string_view kBadSecurity = "Az SMTP_SECURITY értéke STARTTLS vagy TLS lehet: ";
inline constexpr std::string_view kUnknownEvent = "Ismeretlen értesítés fajta: ";
inline constexpr std::string_view kBadAddress = "Érvénytelen e-mail cím: ";
// numberInRange adds the field, the range and the input: "Egész szám kell: SMTP_PORT (1-65535):
// abc".
inline constexpr std::string_view kNumberExpected = "Egész szám kell: ";
inline constexpr std::string_view kTestMail = "e-mail: ";
inline constexpr std::string_view kTestWebhook = "webhook: ";
inline constexpr std::string_view kTestDelivered = "elküldve";
inline constexpr std::string_view kTestNotDelivered = "nem sikerült: ";
inline constexpr std::string_view kMailSent = "E-mail értesítő elküldve: ";
inline constexpr std::string_view kWebhookSent = "Webhook értesítő elküldve: ";

} // namespace fiscora::client::alert::text
