/*
 * Runs export passes: it connects to a database, fetches a small batch of unprocessed invoices,
 * builds an XML document for each and publishes it in the drop folder together with a mark in the
 * database. ProcessDatabase owns the connection and calls ExportBatch, which calls
 * handOverDocument for each document built. File-system steps report errno values while database
 * steps throw, and handOverDocument turns both into a HandOverOutcome. The order of its steps
 * keeps file and mark consistent, so it must not be changed. Causes already shown are remembered
 * in TdmMain across passes.
 */
#include "server/export/tdm_main.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "common/user_texts.h"
#include "server/export/client_api_version.h"
#include "server/invoicexml/nav_online_invoice_data3.h"
#include "server/invoicexml/nav_online_invoice_xml.h"
#include "server/registry/cadastra_import.h"
#include "server/registry/database_check.h"

namespace fiscora::server::exporter {

using registry::Database;
using registry::Param;
using registry::ResultSet;
using registry::Statement;
using registry::Transaction;

namespace fs = std::filesystem;

namespace {

// Both names lie in the same folder and differ only in the extension, so publishing is a rename
// within one folder: C-12345678-5301.$$$ becomes C-12345678-5301.xml.
constexpr std::string_view kTempExtension = ".$$$";
constexpr std::string_view kFinalExtension = ".xml";

// Errors by which a file system says it does not do the no-replace rename at all.
bool noReplaceRenameUnsupported(int error)
{
    // EEXIST must stay out of this list: it means the name is taken, which is a final answer and
    // no reason to try the hard link.
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

bool syncFolder(const fs::path& folder)
{
    // Flushing a file does not cover its entry in the folder, so the folder itself is opened and
    // flushed to make a rename survive a crash.
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

// Writes the whole text into a new file and flushes it to disk: 0 or the errno value. A
// temporary file left by an earlier attempt is removed first rather than truncated, because
// after an interrupted link it may share its contents with a published document.
int writeDurably(const fs::path& file, std::string_view text)
{
    ::unlink(file.c_str());
    // O_EXCL turns a leftover that could not be removed into an EEXIST error, so the text is never
    // written into an existing file.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        return errno;
    if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
        // The error is saved before the close and the unlink below can overwrite errno. EIO stands
        // in when errno is 0, since returning 0 would report the failed write as a success.
        const int error = errno != 0 ? errno : EIO;
        fd.reset();
        ::unlink(file.c_str());
        return error;
    }
    // Some file systems report a delayed write error only at close, so its result counts too.
    // release() gives up ownership first, so the destructor does not close the descriptor a second
    // time.
    return ::close(fd.release()) == 0 ? 0 : errno;
}

// Withdraws a published document that is not marked, unless the client has taken it already
// (then it stays handed over).
bool takeBack(const HandOverFileSystem& files,
              const fs::path& final,
              const fs::path& temp,
              const fs::path& folder)
{
    // A final file that is already gone makes this move fail, and the callers then answer
    // HandedOverUnsure instead of claiming that nothing was handed over.
    if (moveNoReplace(files, final, temp) != 0)
        return false;
    ::unlink(temp.c_str());
    syncFolder(folder);
    return true;
}

void setFailure(HandOverFailure* failure, std::string cause, std::string text)
{
    // A null pointer is allowed because handOverDocument's parameter defaults to it; the reason is
    // then dropped.
    if (failure != nullptr)
        *failure = {std::move(cause), std::move(text)};
}

// Three values, because a mark that cannot be read must not be taken for a missing one: only
// NotMarked lets handOverDocument withdraw the file.
enum class Marking
{
    Marked,
    NotMarked,
    Unknown
};

// After a failed commit: whether the invoice reads as marked in a fresh transaction.
Marking readMarking(Database& connection, std::int64_t invoiceId)
{
    try {
        Transaction check(connection);
        Statement query(check, "select nav_bekuldve from sz_szlafej where id = :id");
        query.bind(":id", invoiceId);
        ResultSet row = query.open();
        // A missing row counts as not marked, as does a value other than 1.
        const bool marked = row.next() && row["nav_bekuldve"].asInteger() == 1;
        row.close();
        check.commit();
        return marked ? Marking::Marked : Marking::NotMarked;
    } catch (const std::exception&) {
        return Marking::Unknown;
    }
}

} // namespace

int HandOverFileSystem::renameNoReplace(const fs::path& from, const fs::path& to) const
{
    // RENAME_NOREPLACE makes the check for an existing name and the rename one atomic step, so no
    // other process can create the name in between.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int HandOverFileSystem::link(const fs::path& from, const fs::path& to) const
{
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

const HandOverFileSystem& HandOverFileSystem::system()
{
    // Created at the first call and kept until the program ends, so TdmMain may hold a plain
    // pointer to it.
    static const HandOverFileSystem files;
    return files;
}

int moveNoReplace(const HandOverFileSystem& files, const fs::path& from, const fs::path& to)
{
    const int renamed = files.renameNoReplace(from, to);
    // Success and real errors such as EEXIST or ENOSPC end here; only a refusal of the flag itself
    // goes on to the link.
    if (renamed == 0 || !noReplaceRenameUnsupported(renamed))
        return renamed;
    if (const int linked = files.link(from, to); linked != 0)
        // link() answers EPERM when the file system has no hard links at all (the file is our
        // own, so it is no question of rights): neither way of moving is supported there.
        return linked == EPERM ? EOPNOTSUPP : linked;
    // The document is published under its new name; the old name only goes.
    ::unlink(from.c_str());
    // Failing to remove the old name does not undo the publication, so the result is still 0.
    // writeDurably unlinks such a leftover before it writes the same document again.
    return 0;
}

std::string systemErrorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "nincs hozzá jogosultság";
    case ENOENT:
    case ENOTDIR:
        return "a könyvtár nem létezik";
    case ENOSPC:
        return "nincs elég hely a lemezen";
    case EDQUOT:
        return "betelt a lemezkvóta";
    case EROFS:
        return "a könyvtár csak olvasható";
    case EIO:
        return "adathordozó-hiba";
    // ENOTSUP has no label of its own: on Linux it equals EOPNOTSUPP, and a repeated case value
    // would not compile. moveNoReplace's translation of EPERM ends here too, instead of being
    // shown as missing rights.
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        return "a fájlrendszer nem támogatja";
    case EXDEV:
        return "a fájlok különböző fájlrendszeren vannak";
    default:
        // An unlisted error keeps its number, so 36 reads "rendszerhiba (36)".
        return "rendszerhiba (" + std::to_string(error) + ")";
    }
}

// The settings and the user port are held by reference, so both must outlive this object.
TdmMain::TdmMain(registry::ServerConfig& config, UserPort& userPort, std::string computerId)
    : m_config(config)
    , m_userPort(userPort)
    , m_computerId(std::move(computerId))
{}

void TdmMain::CheckDatabases(registry::DatabaseList& list)
{
    // The registry:: qualifier is needed: the bare name would find this member function instead of
    // the free one.
    registry::CheckDatabases(list, m_userPort, m_computerId);
}

bool TdmMain::LoadCadastraCompanies(std::vector<std::string>& items,
                                    std::string_view registryPath,
                                    std::string_view userName,
                                    std::string_view password)
{
    return registry::LoadCadastraCompanies(items, registryPath, userName, password, m_userPort);
}

std::string documentName(std::string_view invoiceType, std::string_view taxNumber, std::int64_t invoiceId)
{
    std::string name(invoiceType);
    name += '-';
    // substr clips at the end, so a tax number shorter than eight characters is taken whole.
    // "12345678-2-41" contributes "12345678".
    name += taxNumber.substr(0, 8);
    name += '-';
    name += std::to_string(invoiceId);
    return name;
}

bool isSafeDocumentName(std::string_view name)
{
    // The type code and tax number come unfiltered from the database. A slash would turn the name
    // into a path, and a NUL would cut it short where c_str() is passed to the system.
    return !name.empty() && name.find('/') == std::string_view::npos
           && name.find('\0') == std::string_view::npos;
}

void MarkInvoiceExported(Transaction& transaction,
                         std::int64_t invoiceId,
                         std::string_view name,
                         std::string_view text)
{
    Statement mark(transaction, "update sz_szlafej set nav_bekuldve = 1 where id = :id");
    mark.bind(":id", invoiceId).execute();
    // An update that matches no row is not an SQL error, so the count is checked. The throw makes
    // handOverDocument roll back and delete the temporary file before anything is published.
    if (mark.affectedRows() == 0)
        throw registry::DatabaseError(
            user_text::failureText(user_text::kInvoiceGone, std::to_string(invoiceId)));
    // The stored filename is the bare document name without an extension, and the stored text is
    // the one written to the drop folder.
    Statement(transaction,
              "insert into sz_online_szla(sz_szlafej_id1, filename, invoice_xml) "
              "values (:sz_szlafej_id1, :filename, :invoice_xml)")
        .bind(":sz_szlafej_id1", invoiceId)
        .bind(":filename", name)
        .bind(":invoice_xml", text)
        .execute();
}

HandOverOutcome handOverDocument(Database& connection,
                                 const fs::path& folder,
                                 std::int64_t invoiceId,
                                 std::string_view name,
                                 std::string_view text,
                                 const HandOverFileSystem& files,
                                 HandOverFailure* failure)
{
    const fs::path temp = folder / (std::string(name) + std::string(kTempExtension));
    const fs::path final = folder / (std::string(name) + std::string(kFinalExtension));
    const std::string where = "\"" + folder.string() + "\"";
    if (const int error = writeDurably(temp, text); error != 0) {
        setFailure(failure,
                   "write:" + std::to_string(error),
                   "A dokumentumok nem írhatók a(z) " + where + " könyvtárba: " + systemErrorText(error)
                       + ".");
        return HandOverOutcome::NotHandedOver;
    }

    // Opened only once the temporary file is on disk, so a write failure has nothing to roll back.
    Transaction marking(connection);
    try {
        MarkInvoiceExported(marking, invoiceId, name, text);
    } catch (const std::exception& error) {
        marking.rollback();
        ::unlink(temp.c_str());
        setFailure(failure,
                   std::string("mark:") + error.what(),
                   "A számla megjelölése az ERP adatbázisban nem sikerült: " + std::string(error.what()));
        return HandOverOutcome::NotHandedOver;
    }
    // A document of the same name that the client has not taken yet is never replaced.
    if (const int error = moveNoReplace(files, temp, final); error != 0) {
        marking.rollback();
        ::unlink(temp.c_str());
        // On EEXIST the failure keeps its empty cause, which reportHandOverFailure ignores: the
        // invoice is counted as failed without a message.
        if (error != EEXIST)
            setFailure(failure,
                       "rename:" + std::to_string(error),
                       "A dokumentumok a(z) " + where + " könyvtárban nem nevezhetők át ("
                           + systemErrorText(error) + "), ezért a számlák nem kerülnek átadásra.");
        return HandOverOutcome::NotHandedOver;
    }
    // The published name must be on disk before the marking is: a crash in between then leaves
    // a document without its marking (handed over again later), never a marking without its
    // document.
    if (!syncFolder(folder)) {
        // Saved first, since the rollback may change errno.
        const int error = errno;
        marking.rollback();
        setFailure(failure,
                   "sync:" + std::to_string(error),
                   "A(z) " + where + " könyvtár tartalma nem írható lemezre: " + systemErrorText(error)
                       + ".");
        return takeBack(files, final, temp, folder) ? HandOverOutcome::NotHandedOver
                                                    : HandOverOutcome::HandedOverUnsure;
    }
    try {
        marking.commit();
        return HandOverOutcome::HandedOver;
    } catch (const std::exception& error) {
        // Ends the failed transaction before readMarking opens a new one on the same connection.
        marking.rollback();
        setFailure(failure,
                   std::string("commit:") + error.what(),
                   "A számla megjelölése az ERP adatbázisban nem sikerült: " + std::string(error.what()));
    }
    // A commit can take effect in the database and still fail here, for example when the
    // connection breaks before the answer arrives. Marked and Unknown therefore both leave the
    // file in place; removing it could leave a marked invoice without its document.
    if (readMarking(connection, invoiceId) != Marking::NotMarked)
        return HandOverOutcome::HandedOverUnsure;
    return takeBack(files, final, temp, folder) ? HandOverOutcome::NotHandedOver
                                                : HandOverOutcome::HandedOverUnsure;
}

void TdmMain::reportHandOverFailure(const HandOverFailure& failure)
{
    // insert() returns false in second for a cause already in the set. The key holds the kind of
    // step and the error: with a full disk, "write:28" is shown for the first invoice and
    // suppressed for the rest, while "write:13" would be shown anew.
    if (failure.cause.empty() || !m_shownFailures.insert(failure.cause).second)
        return;
    m_userPort.messageBox(failure.text, registry::kApplicationTitle, MessageIcon::Error);
}

bool TdmMain::ExportBatch(Database& connection,
                          const fs::path& folder,
                          PassReport& report,
                          const registry::VatCaseTable& vatCases)
{
    if (!connection.connected()) {
        report.error = "Az adatbázis nincs megnyitva.";
        return false;
    }
    // Without its folder a document would land wherever the process happens to run.
    std::error_code ec;
    // The error_code overload does not throw; a folder that cannot be examined counts as missing.
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        report.error = "A(z) \"" + folder.string() + "\" könyvtár nem létezik.";
        return false;
    }
    try {
        // The client's interface version is read at every pass, so a change is followed.
        const bool api3 = clientSpeaksApi3(m_programFolder);
        // Exactly one of the two builders is created, and api3 selects that same one in the loop
        // below.
        std::optional<invoicexml::TNAVOnlineInvoiceXML> builder;
        std::optional<invoicexml::TNAVOnlineInvoiceData3> builder3;
        if (api3) {
            builder3.emplace(
                connection, m_userPort, std::string(registry::kApplicationTitle), vatCases.cases());
            // Refusals are shown further down through reportHandOverFailure, which suppresses
            // repeats.
            builder3->setRefusalsLeftToCaller(true);
        } else
            builder.emplace(connection, m_userPort, std::string(registry::kApplicationTitle));
        // This transaction stays open for the list while handOverDocument commits each mark in a
        // transaction of its own. An error later in the batch therefore does not undo invoices
        // already handed over.
        Transaction transaction(connection);
        Statement query(transaction,
                        "select first " + std::to_string(kBatchSize)
                            + " id, cegadoszam, azonosito, nav_szamla_tipus "
                              "from inv$unprocessed_invoices(:computer_id, null)");
        query.bind(":computer_id", Param()); // every pass asks for all invoices
        ResultSet rows = query.open();
        while (rows.next()) {
            ++report.offered;
            // Starting from NotHandedOver makes an unusable name, a missing document and an
            // exception all count as failed. Each row that was read thus adds one to offered and
            // one to either handedOver or failed.
            HandOverOutcome outcome = HandOverOutcome::NotHandedOver;
            try {
                const std::int64_t id = rows["id"].asInteger();
                const std::string name =
                    documentName(rows["nav_szamla_tipus"].asText(), rows["cegadoszam"].asText(), id);
                std::unique_ptr<pugi::xml_document> document;
                if (isSafeDocumentName(name))
                    document = api3 ? builder3->BuildInvoice(id) : builder->BuildInvoice(id);
                else
                    reportHandOverFailure({"name:" + name, "Érvénytelen dokumentumnév: " + name});
                // A refusal comes back at every pass until the invoice is mended: shown once.
                if (!document && builder3 && builder3->lastWasRefusal())
                    reportHandOverFailure({"refused:" + builder3->lastError(), builder3->lastError()});
                if (document) {
                    HandOverFailure failure;
                    outcome = handOverDocument(connection,
                                               folder,
                                               id,
                                               name,
                                               invoicexml::serializeInvoice(*document),
                                               *m_files,
                                               &failure);
                    reportHandOverFailure(failure);
                }
                if (outcome == HandOverOutcome::HandedOverUnsure)
                    m_userPort.messageBox(
                        "A " + name
                            + " dokumentum átadása után a számla megjelölése nem sikerült: a számla "
                              "újra átadásra kerülhet!",
                        registry::kApplicationTitle,
                        MessageIcon::Warning);
            } catch (const std::exception&) {
                // The invoice stays unreported and comes back in a later pass.
            }
            // HandedOverUnsure counts as failed as well, since the invoice may come back.
            if (outcome == HandOverOutcome::HandedOver)
                ++report.handedOver;
            else
                ++report.failed;
            m_userPort.processEvents();
        }
        rows.close();
        transaction.commit();
        // A batch without any invoices also counts as free of failures and clears the set.
        if (report.failed == 0)
            m_shownFailures.clear();
        // True means that the batch ran through; single invoices may still have failed, which only
        // report.failed tells.
        return true;
    } catch (const std::exception& error) {
        report.error = error.what();
        return false;
    }
}

PassReport TdmMain::ProcessDatabase(const registry::TDatabaseRecord& entry)
{
    return ProcessDatabase(entry, m_config.xmlPath());
}

PassReport TdmMain::ProcessDatabase(const registry::TDatabaseRecord& entry, const fs::path& folder)
{
    PassReport report;
    Database connection;
    try {
        connection.connect(entry.connectionParams());
        {
            // The block ends this transaction before ExportBatch opens its own, and the commit
            // lets that one see the invoices just taken in. The intake stays committed even if the
            // export then fails.
            Transaction transaction(connection);
            Statement pending(transaction, "select count(*) from fa_sz_szlafej where fogadva is null");
            ResultSet count = pending.open();
            const bool anyPending = count.next() && count.at(0).asInteger() != 0;
            // The cursor is closed before the procedure runs in the same transaction.
            count.close();
            if (anyPending)
                Statement(transaction, "execute procedure fa_keszletszamla_fogadas_full").execute();
            transaction.commit();
        }
        // ExportBatch answers its own failures with false and report.error instead of throwing, so
        // the handler below deals with errors such as a failed connect or intake.
        report.ok = ExportBatch(connection, folder, report, entry.VatCases);
        connection.disconnect();
    } catch (const std::exception& error) {
        connection.disconnect();
        report.ok = false;
        report.error = error.what();
        m_userPort.messageBox(error.what(), registry::kApplicationTitle, MessageIcon::Error);
    }
    return report;
}

} // namespace fiscora::server::exporter
