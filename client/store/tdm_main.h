#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/store/message_queue.h"
#include "client/store/settings_keys.h"
#include "client/store/sqlite_db.h"
#include "client/store/store_types.h"
#include "common/secret_box.h"
#include "common/user_port.h"

namespace fiscora::client::store {

/// Flags that connect intake, the submission pass, the status pass and the window refresh.
struct CycleFlags
{
    std::atomic<bool> listChanged{true};      // `ListChanged`
    std::atomic<bool> sendListEmpty{false};   // `SendListEmpty`
    std::atomic<bool> statusListEmpty{false}; // `StatusListEmpty`
    std::atomic<bool> commError{false};       // `CommError`
};

/// The client's data module: owns the one store connection, the one process-wide recursive
/// store lock, the settings cache, the software identity, the readiness state and the queue of
/// balloon texts. Exists once per process.
///
/// Every public operation takes the store lock itself. Code elsewhere that runs its own
/// statements holds the lock for the whole operation, with its transaction:
///
///     auto guard = dm.lock();
///     Transaction tx(dm.db());
///     auto st = dm.db().prepare("update files set warning = :w where id = :id");
///     st.bindInt(":w", 1).bindInt(":id", id).execute();
///     tx.commit();
///
/// Store operations return a success flag; their failure texts go to the user port as each
/// operation describes. Calls to the tax authority are made outside the lock.
class TdmMain
{
public:
    /// `programFolder` holds Fiscora.db, Fiscora.ini and Ledgora.ini. Nothing is opened yet.
    TdmMain(std::filesystem::path programFolder,
            UserPort& userPort,
            std::filesystem::path keyFolder = SecretBox::defaultKeyFolder());
    ~TdmMain();
    TdmMain(const TdmMain&) = delete;
    TdmMain& operator=(const TdmMain&) = delete;

    // ---- lock, connection, environment ----------------------------------------------------

    /// The process-wide recursive store lock.
    std::recursive_mutex& storeLock() const { return m_lock; }

    /// Takes the store lock for the lifetime of the returned guard.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const
    {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }

    /// The store connection. Use it only while holding the store lock; statements throw SqlError
    /// when the store is not connected.
    Database& db() { return m_db; }

    const std::filesystem::path& programFolder() const { return m_programFolder; }

    /// The program folder as text with a trailing separator (the form the system shows and stores).
    std::string programFolderText() const;

    std::filesystem::path storeFile() const;

    /// Fiscora.ini in the program folder.
    std::filesystem::path softwareIdentityFile() const;

    UserPort& userPort() const { return m_userPort; }

    /// Shows a failure text in a message box with the application title and the error icon.
    void showError(std::string_view text) const;

    /// Seals a secret for the store; throws std::runtime_error when the machine key is unusable.
    std::string protectSecret(std::string_view plain) const;

    /// The plain value of a stored secret (a value that is not sealed reads as it stands);
    /// nullopt when the value is sealed but does not open with this machine's key.
    std::optional<std::string> revealSecret(std::string_view stored) const;

    // ---- the store ---------------------------------------------------------------------------

    /// Opens or creates Fiscora.db, brings it to the current version and runs `CheckReadiness`.
    /// A failure shows its text with the caption "Adatbázis hiba" and leaves the store closed.
    bool OpenDatabase();

    /// For observers that only read (the status command): connects to an existing store at the
    /// current version without creating it, without schema steps and without a log row, then runs
    /// `CheckReadiness`. False (nothing shown, store closed) when that is not possible.
    bool attachExistingDatabase();

    /// Opens an existing Fiscora.db for reading only, for tools that only look: no schema step,
    /// no log row, nothing written. A failure (also a missing file) shows its text with the
    /// caption "Adatbázis hiba" and leaves the store closed.
    bool openDatabaseReadOnly();

    /// Rolls back an open transaction, finalises every statement and disconnects.
    void CloseDatabase();

    /// Disconnects and connects again to the same file, without schema steps.
    bool Reconnect();

    bool IsConnected() const;

    /// All technical users in the table's order, secrets revealed. A failure is not shown; the
    /// list keeps the entries added so far.
    bool LoadTechnicalUsers(TechnicalUserList& list);

    /// Replaces every technical user with the list (secrets sealed), in one transaction. A failure
    /// (for instance the same tax number twice) keeps the old rows and is shown.
    bool SaveTechnicalUsers(const TechnicalUserList& list);

    void FreeTechnicalUsers(TechnicalUserList& list);

    /// Adds one technical user (secrets sealed); a failure (for instance a tax number that is
    /// registered already) is shown and changes nothing.
    bool addTechnicalUser(const TechnicalUser& user);

    /// Removes the technical user of a tax number; false when there is none or on failure (shown).
    bool removeTechnicalUser(std::string_view taxNumber);

    /// Number of technical users; 0 when the count fails.
    std::int64_t CountTechnicalUsers();

    /// Deletes every `files` row (ids are not reused) and logs it; a failure is shown.
    bool DeleteAllInvoices();

    /// Refills the issuer filter: "Összes számla kiállító", then one entry per tax number of the
    /// stored invoices ordered by supplier name; the entry that was selected stays selected.
    /// A failure is shown.
    bool FillIssuerFilter(IssuerFilter& filter);

    void ClearIssuerFilter(IssuerFilter& filter);

    /// One `files` row; nullopt when absent or on failure (not shown).
    std::optional<InvoiceFile> loadInvoiceFile(std::int64_t id);

    // ---- settings -----------------------------------------------------------------------------

    /// Reads a setting of any group and name; an absent row gives the default; any failure gives
    /// empty text or 0 and is not shown. Secret keys are revealed.
    std::string ReadSettingText(std::string_view group, std::string_view name, std::string_view defaultValue);
    std::int64_t ReadSettingInt(std::string_view group, std::string_view name, std::int64_t defaultValue);

    /// Writes a setting (secret keys sealed); a failure rolls back and is shown.
    bool WriteSettingText(std::string_view group, std::string_view name, std::string_view value);
    bool WriteSettingInt(std::string_view group, std::string_view name, std::int64_t value);

    /// Typed access by key, through the per-key cache. Getters return the cached value, else the
    /// stored value or the key's default (which is not written). Setters put the value into the
    /// cache and write it; they return false when the write failed (shown; the cache keeps the
    /// value). Using a key with the accessor of another type throws std::logic_error.
    std::string textSetting(SettingId id);
    std::int64_t intSetting(SettingId id);
    bool yesNoSetting(SettingId id);
    bool setTextSetting(SettingId id, std::string_view value);
    bool setIntSetting(SettingId id, std::int64_t value);
    bool setYesNoSetting(SettingId id, bool value);

    /// The default of a key as text (the program folder for SAVE_ZIP_PATH).
    std::string defaultText(SettingId id) const;

    /// What the store holds for a secret key, told without revealing it. The getter answers
    /// empty text for each of the last three, so ask here when the difference matters.
    enum class SecretState
    {
        Present,     // set, and it opens with this machine's key
        Empty,       // no row, or empty text
        Unreadable,  // sealed with another machine's key (or damaged): set, but not usable here
        StoreFailed, // the store could not be read
    };

    /// Reads the stored value afresh (not the cache). Throws std::logic_error for a key that is
    /// not secret.
    SecretState secretState(SettingId id);

    /// SYSTEM / DB_VERSION: int_value, else num_value, else 0. Never cached.
    int dbVersion();

    std::string serverUri() { return textSetting(SettingId::ServerUri); }

    bool setServerUri(std::string_view v) { return setTextSetting(SettingId::ServerUri, v); }

    int serverTimeout() { return static_cast<int>(intSetting(SettingId::ServerTimeout)); }

    bool setServerTimeout(int v) { return setIntSetting(SettingId::ServerTimeout, v); }

    int commInterface() { return static_cast<int>(intSetting(SettingId::CommInterface)); }

    bool setCommInterface(int v) { return setIntSetting(SettingId::CommInterface, v); }

    /// SYSTEM / API_VERSION: the version of the authority's interface the cycle speaks, "1.0"
    /// (default) or "3.0".
    std::string apiVersion() { return textSetting(SettingId::ApiVersion); }

    /// The drop folder: PATH of section ONLINE_INVOICES of Ledgora.ini when that names one, else
    /// USER / XML_PATH. Cached.
    std::string xmlPath();

    /// Writes USER / XML_PATH and the cache; never touches Ledgora.ini.
    bool setXmlPath(std::string_view v) { return setTextSetting(SettingId::XmlPath, v); }

    bool startMinimized() { return yesNoSetting(SettingId::StartMinimized); }

    bool setStartMinimized(bool v) { return setYesNoSetting(SettingId::StartMinimized, v); }

    bool markWarning() { return yesNoSetting(SettingId::MarkWarning); }

    bool setMarkWarning(bool v) { return setYesNoSetting(SettingId::MarkWarning, v); }

    bool popupMessage() { return yesNoSetting(SettingId::PopupMessage); }

    bool setPopupMessage(bool v) { return setYesNoSetting(SettingId::PopupMessage, v); }

    std::string saveZipPath() { return textSetting(SettingId::SaveZipPath); }

    bool setSaveZipPath(std::string_view v) { return setTextSetting(SettingId::SaveZipPath, v); }

    bool webServerEnabled() { return yesNoSetting(SettingId::WebServerEnabled); }

    bool setWebServerEnabled(bool v) { return setYesNoSetting(SettingId::WebServerEnabled, v); }

    int webServerPort() { return static_cast<int>(intSetting(SettingId::WebServerPort)); }

    bool setWebServerPort(int v) { return setIntSetting(SettingId::WebServerPort, v); }

    std::string webServerUser() { return textSetting(SettingId::WebServerUser); }

    bool setWebServerUser(std::string_view v) { return setTextSetting(SettingId::WebServerUser, v); }

    std::string webServerPassword() { return textSetting(SettingId::WebServerPassword); }

    bool setWebServerPassword(std::string_view v) { return setTextSetting(SettingId::WebServerPassword, v); }

    std::string webQueryUser() { return textSetting(SettingId::WebQueryUser); }

    bool setWebQueryUser(std::string_view v) { return setTextSetting(SettingId::WebQueryUser, v); }

    std::string webQueryPassword() { return textSetting(SettingId::WebQueryPassword); }

    bool setWebQueryPassword(std::string_view v) { return setTextSetting(SettingId::WebQueryPassword, v); }

    std::string commTestTaxNumber() { return textSetting(SettingId::CommTestTaxNumber); }

    bool setCommTestTaxNumber(std::string_view v) { return setTextSetting(SettingId::CommTestTaxNumber, v); }

    /// Credentials of the communication test: `production` picks the _PROD keys, else the _TEST keys.
    std::string commTestLogin(bool production);
    std::string commTestPassword(bool production);
    std::string commTestSignatureKey(bool production);
    std::string commTestExchangeKey(bool production);

    /// "Microsoft Windows HTTP Services (WinHTTP)" for COMM_INTERFACE other than 0, else
    /// "Microsoft Windows Internet (WinINet)".
    std::string commInterfaceName();

    /// Empties the cache of every key.
    void ClearSettingsCache();

    // ---- software identity ----------------------------------------------------------------------

    /// Reads Fiscora.ini into the software identity; shows "Hiányzik a %s fájl!..." or
    /// "Hibás fájl: %s..." and returns false (keeping the old values) when it cannot.
    bool LoadSoftwareIdentity();

    TSoftwareIDRecord softwareIdentity() const;

    /// STATUS_FILE / DBF of Fiscora.ini, read at every call: yes only for the value 1.
    bool IsStatusMirrorEnabled() const;

    // ---- event log -----------------------------------------------------------------------------

    /// Writes one log row with its check value and commits. Never shows anything; false on failure.
    bool WriteLog(std::string_view module, std::string_view function, std::string_view description);

    // ---- readiness and the cycle's shared state -----------------------------------------------

    /// Sets `Ready` and `ReadinessMessage` (store connected, drop folder set and present, at least
    /// one technical user) and posts the readiness notice to the user port.
    void CheckReadiness();

    bool Ready() const { return m_ready.load(); }

    std::string ReadinessMessage() const;

    /// `PendingMessages`: texts waiting to be shown as balloons, one per tick.
    MessageQueue& PendingMessages() { return m_pendingMessages; }

    CycleFlags& cycleFlags() { return m_flags; }

    /// `TakeCommError`: returns the communication-error flag and clears it.
    bool TakeCommError() { return m_flags.commError.exchange(false); }

private:
    struct SettingsCache;

    // Runs a writing operation under the lock in its own transaction (a savepoint when the caller
    // has one open); the body's result is returned. An exception rolls back, is shown with the
    // application title and gives false.
    bool runShownTransaction(const std::function<bool()>& body);

    // Store steps (client_database.cpp)
    void connect();
    void runBaseScript();
    int readDbVersion();
    int migrate(int version);
    void migrateHouseSteps();
    void insertUser(const TechnicalUser& user);

    // Settings (settings.cpp)
    std::optional<std::string> readStoredText(std::string_view group, std::string_view name, bool secret);
    std::optional<std::int64_t> readStoredInt(std::string_view group, std::string_view name);
    bool writeStored(std::string_view group,
                     std::string_view name,
                     SettingType type,
                     std::string_view text,
                     std::int64_t number,
                     bool secret);
    std::optional<std::string> erpDropFolder() const;

    const SecretBox& secretBox() const;

    std::filesystem::path m_programFolder;
    UserPort& m_userPort;
    std::filesystem::path m_keyFolder;
    mutable std::recursive_mutex m_lock;
    Database m_db;
    mutable std::unique_ptr<SecretBox> m_secretBox;
    std::unique_ptr<SettingsCache> m_cache;
    TSoftwareIDRecord m_softwareIdentity;
    std::atomic<bool> m_ready{false};
    std::string m_readinessMessage;
    MessageQueue m_pendingMessages;
    CycleFlags m_flags;
};

} // namespace fiscora::client::store
