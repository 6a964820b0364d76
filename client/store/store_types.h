#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/software_identity.h"

namespace fiscora::client::store {

/// Caption of the client's message boxes and title of its balloons.
inline constexpr std::string_view kApplicationTitle = "Fiscora - Kovex Kft.";

/// Name of the store file in the program folder.
inline constexpr std::string_view kStoreFileName = "Fiscora.db";

/// Name of the software identity file in the program folder.
using fiscora::kSoftwareIdentityFileName;

/// Name of the ERP product's INI file that may name the drop folder.
inline constexpr std::string_view kErpIniFileName = "Ledgora.ini";

/// The store's schema version after `OpenDatabase`.
inline constexpr int kCurrentDbVersion = 4;

/// One row of `files`: the life of one taken document. Times are the store's UTC text
/// ("2018-07-10 08:15:02.123"); nullable columns are optionals.
struct InvoiceFile
{
    std::int64_t id = 0;
    std::string loadTimestamp;
    std::string filename;
    std::string command; // "C", "M", "S" or "A"
    std::string file;    // the document text, UTF-8, CR LF line ends
    std::string hash;    // unsigned decimal CRC-32 of `file`
    std::string taxNumber;
    std::string invoiceNumber;
    std::optional<std::string> sendTimestamp;
    std::optional<std::string> sendStatus;
    std::optional<std::string> sendToken;
    std::optional<std::string> sendXml;
    std::optional<std::string> sendReplyXml;
    std::optional<std::string> transactionId;
    std::optional<std::string> queryTimestamp;
    std::optional<std::string> queryStatus;
    std::optional<std::string> queryToken;
    std::optional<std::string> queryReplyXml;
    std::optional<std::int64_t> warning;
};

/// One row of `nav_users`: the credentials of one issuing company. In memory the three secrets
/// are plain; in the store they are sealed (SecretBox). All texts UTF-8.
struct TechnicalUser
{
    std::string taxNumber;
    std::string supplierName;
    std::string username;
    std::string password;
    std::string xmlKey;       // signature key
    std::string xmlPublicKey; // exchange key

    /// The list label "%s - %s": tax number and supplier name.
    std::string label() const { return taxNumber + " - " + supplierName; }
};

using TNAVUserRecord = TechnicalUser;
using TechnicalUserList = std::vector<TechnicalUser>;

/// The software block of every request, read from Fiscora.ini (softwareOperation is always
/// "LOCAL_SOFTWARE" once loaded).
using TSoftwareIDRecord = SoftwareIdentity;

/// One entry of the main window's issuer filter: the label shown, the tax number it selects
/// (empty for the first, "all issuers" entry) and the supplier name (or "(Nincs regisztrálva)").
struct IssuerFilterEntry
{
    std::string label;
    std::string taxNumber;
    std::string name;
};

/// The issuer filter as data: its entries and the selected one (-1: nothing selected; the caller
/// then selects the first entry).
struct IssuerFilter
{
    std::vector<IssuerFilterEntry> entries;
    int selected = -1;
};

/// One row of the event log as read back, with the outcome of its check.
struct LogEntry
{
    std::int64_t id = 0;
    std::string timestamp; // the store's UTC text
    std::string module;
    std::string function;
    std::string description;
    std::string hash;     // as stored (empty when NULL)
    bool matches = false; // the stored hash equals the recomputed check value
};

} // namespace fiscora::client::store
