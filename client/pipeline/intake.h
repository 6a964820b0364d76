#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/intake_claims.h"
#include "common/date_time.h"

namespace fiscora::client::store {
class TdmMain;
}

namespace fiscora::client::pipeline {

/// What the store keeps of one accepted drop-folder document, before it is inserted.
struct DropDocument
{
    std::string command;       // "C", "M", "S" or "A"
    std::string text;          // the document as the XML writer gives it back, every line ending in CR LF
    std::string hash;          // unsigned decimal CRC-32 of `text`
    std::string taxNumber;     // as read, not trimmed
    std::string invoiceNumber; // as read, not trimmed
};

/// The command letter of a drop-folder file name (its first character, upper-cased), or nullopt
/// when it is not one of A, C, M and S.
std::optional<char> commandLetter(std::string_view fileName);

/// True for names that end in ".xml", letter case ignored.
bool isDropDocumentName(std::string_view fileName);

/// Text with every line, the last one included, ended by CR LF (CR LF, CR and LF all end a line).
std::string withCrLfLineEnds(std::string_view text);

/// Reads one document: parses `content`, writes it out again, and reads the tax number and the
/// invoice number as the command letter says (for A the tax number is characters 3 to 10 of the
/// file name). The values are read as text in the encoding the XML declaration names (UTF-8 when
/// it names none, or Windows-1250) and kept as UTF-8; the stored text keeps the document's bytes.
/// nullopt when the content does not parse, a value is blank or the encoding is another one (then
/// `problem`, when given, receives the reason for the user).
std::optional<DropDocument> readDropDocument(std::string_view fileName,
                                             char command,
                                             std::string_view content,
                                             std::string* problem = nullptr);

/// Intake from the drop folder: `TakeInvoiceFile` and `ScanDropFolder`.
///
/// A file is taken in one store transaction that inserts its `files` row, the log row and a claim
/// holding the file's identity (device, inode, size, modification and change times). The file is
/// deleted afterwards and the claim with it. When the delete fails, or the process ends between
/// the commit and the delete, the next scan meets the file again, finds its claim and deletes it
/// without taking it a second time. A file that replaced a taken one under the same name has
/// another identity and is taken normally.
class Intake
{
public:
    explicit Intake(store::TdmMain& dm);

    /// `TakeInvoiceFile`: true when the document at `path` was taken into the store now. A file
    /// that was taken earlier (its claim matches) gives false and is left for `ScanDropFolder`.
    bool TakeInvoiceFile(const std::filesystem::path& path);

    /// `ScanDropFolder`: takes every "*.xml" document of the drop folder in listing order, deletes
    /// each taken file, and returns the number taken during this scan.
    int ScanDropFolder();

    /// The time of the last scan (the window's last-refresh time); nullopt before the first.
    std::optional<UtcTime> lastRefreshTime() const { return m_lastRefresh; }

private:
    enum class Outcome
    {
        NotTaken,
        Taken,
        AlreadyTaken
    };

    using FileIdentity = store::FileIdentity;

    Outcome take(const std::filesystem::path& path, FileIdentity& identity);
    void refuse(const std::filesystem::path& path);
    std::int64_t storeDocument(const std::filesystem::path& path,
                               const DropDocument& document,
                               const FileIdentity& identity,
                               std::string& loadTimestamp);
    bool claimOf(const FileIdentity& identity);
    void dropStaleClaims();
    void releaseClaims(const std::vector<FileIdentity>& identities);
    bool removeTakenFile(const std::filesystem::path& path,
                         const FileIdentity& identity,
                         const std::string& folder);
    bool stillChanging(const std::filesystem::path& path, const FileIdentity& identity);
    std::optional<std::int64_t> heldCopyOf(const std::filesystem::path& path, const DropDocument& document);

    store::TdmMain& m_dm;
    std::optional<UtcTime> m_lastRefresh;
    // The identity of each unreadable document at its last look, by path.
    std::map<std::string, FileIdentity> m_unreadable;
    bool m_staleClaimsDropped = false;
};

} // namespace fiscora::client::pipeline
