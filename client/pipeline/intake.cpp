/*
 * Moves XML documents from the drop folder into the `files` table. A scan lists the names, then
 * `take` checks, parses and stores each file, with its row, claim and log line in one commit; only
 * after that is the file deleted, and its claim released last. The claim records the file's
 * identity, so a file that could not be deleted is not stored again at the next scan. A file that
 * cannot be read as a document is remembered in `m_unreadable` and refused only when a later look
 * finds it unchanged.
 */
#include "client/pipeline/intake.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "client/nav/api3_envelope.h"
#include "client/nav/reply_reader.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/sqlite_db.h"
#include "client/store/tdm_main.h"
#include "common/crc32.h"
#include "common/text_codec.h"
#include "common/unique_fd.h"
#include "common/user_texts.h"
#include "common/xml_text.h"

namespace fiscora::client::pipeline {
namespace {

// Appended to the whole name: "C1.xml" becomes "C1.xml.BAD", which no longer ends in ".xml" and so
// is left out of later scans.
constexpr std::string_view kBadSuffix = ".BAD";

std::string badXmlText(const std::filesystem::path& path, const std::string& problem = {})
{
    return "Hibás XML file!\r\n" + path.string() + "\r\n" + (problem.empty() ? "" : problem + "\r\n")
           + "Vegye fel a kapcsolatot a számlázó program fejlesztőjével!";
}

enum class DeclaredEncoding
{
    Utf8,
    Windows1250,
    Other
};

/// The character encoding named by the document's XML declaration; none named is UTF-8.
DeclaredEncoding declaredEncoding(const pugi::xml_document& document, std::string& name)
{
    // The declaration can only be the first node, and it is there only when the document was
    // parsed with parse_declaration. `name` receives the value as written, for the error message;
    // the comparison uses a trimmed upper-case copy.
    const pugi::xml_node declaration = document.first_child();
    if (declaration.type() != pugi::node_declaration)
        return DeclaredEncoding::Utf8;
    name = declaration.attribute("encoding").value();
    const std::string upper = asciiUpper(trimBlanks(name));
    if (upper.empty() || upper == "UTF-8" || upper == "UTF8")
        return DeclaredEncoding::Utf8;
    if (upper == "WINDOWS-1250" || upper == "CP1250" || upper == "X-CP1250")
        return DeclaredEncoding::Windows1250;
    return DeclaredEncoding::Other;
}

// Characters `first` to `last` (counted from 1) of UTF-8 text.
std::string characters(std::string_view text, std::size_t first, std::size_t last)
{
    std::string out;
    std::size_t index = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue the character before them. A two-byte "á" therefore
        // raises `index` once, and both its bytes are kept or skipped together.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++index; // a character starts here
        if (index > last)
            break;
        if (index >= first)
            out += c;
    }
    return out;
}

std::int64_t nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Reads the whole file behind a descriptor.
std::optional<std::string> readAll(int fd)
{
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; that is no error, so the read
        // is repeated. Any other failure gives nullopt instead of the part read so far, while an
        // empty file gives an empty string.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// Renames without replacing a file that already has the new name: an existing ".BAD" file is
// never overwritten, and the ".xml" file then keeps its name.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The kernel checks for the new name and renames in one step; a separate check beforehand
    // would leave a gap in which another process could create the file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link fails when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    return ::unlink(from.c_str()) == 0;
}

} // namespace

std::optional<char> commandLetter(std::string_view fileName)
{
    if (fileName.empty())
        return std::nullopt;
    // A lower-case letter counts too: "c-1.xml" gives 'C', and that upper-case letter is what gets
    // stored as the command.
    const char letter = asciiUpper(fileName.substr(0, 1))[0];
    if (letter == 'A' || letter == 'C' || letter == 'M' || letter == 'S')
        return letter;
    return std::nullopt;
}

bool isDropDocumentName(std::string_view fileName)
{
    return fileName.size() >= 4 && equalsIgnoreAsciiCase(fileName.substr(fileName.size() - 4), ".xml");
}

std::string withCrLfLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    std::size_t lineStart = 0;
    // A CR LF pair, a lone CR and a lone LF each count as one line end, and a last line without
    // one receives it: "a\nb" becomes "a\r\nb\r\n". Empty text stays empty.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        out.append(text.substr(lineStart, i - lineStart));
        out += "\r\n";
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < text.size()) {
        out.append(text.substr(lineStart));
        out += "\r\n";
    }
    return out;
}

std::optional<DropDocument>
readDropDocument(std::string_view fileName, char command, std::string_view content, std::string* problem)
{
    pugi::xml_document document;
    // By default pugixml drops the declaration, comments and processing instructions. Without
    // these flags declaredEncoding would take every document for UTF-8, and the stored text would
    // lack those parts.
    constexpr unsigned kParseOptions =
        pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;
    if (!document.load_buffer(content.data(), content.size(), kParseOptions, pugi::encoding_auto))
        return std::nullopt;
    pugi::xml_node root = document.document_element();
    if (!root)
        return std::nullopt;

    // The stored text keeps the document's own bytes; the values are read as text in the
    // encoding the document declares.
    std::string encodingName;
    const DeclaredEncoding encoding = declaredEncoding(document, encodingName);
    if (encoding == DeclaredEncoding::Other) {
        if (problem != nullptr)
            *problem = "A dokumentum kódolása (" + encodingName
                       + ") nem támogatott: csak UTF-8 vagy windows-1250 lehet.";
        return std::nullopt;
    }
    // Declared outside the branch because `root` is only a handle into its document and must not
    // outlive it. The values come from this converted copy, while the text to store is still made
    // from `document`.
    pugi::xml_document decoded;
    if (encoding == DeclaredEncoding::Windows1250) {
        const std::string utf8 = cp1250ToUtf8(content);
        if (!decoded.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8))
            return std::nullopt;
        root = decoded.document_element();
    }

    DropDocument result;
    result.command = std::string(1, command);
    try {
        if (command == 'A') {
            // An annulment's tax number is taken from the file name: characters 3 to 10 of
            // "A-12345678-7-..." are "12345678".
            result.taxNumber = characters(fileName, 3, 10);
            result.invoiceNumber = nav::FindNodeText(root, "annulmentReference");
        } else if (nav::api3::isElement(root, nav::api3::kDataNamespace, "InvoiceData")) {
            // 3.0 invoice data writes the tax number's parts in the base namespace, with a prefix.
            result.taxNumber = nav::api3::findText(root, nav::api3::kBaseNamespace, "taxpayerId");
            result.invoiceNumber = nav::api3::findText(root, nav::api3::kDataNamespace, "invoiceNumber");
        } else {
            result.taxNumber = nav::FindNodeText(root, "taxpayerId");
            result.invoiceNumber = nav::FindNodeText(root, "invoiceNumber");
        }
    } catch (const nav::NavXmlError&) {
        return std::nullopt; // the element holds markup instead of a value
    }
    // Both values are required: heldCopyOf compares them and the row stores them, so a document in
    // which either is blank counts as unreadable.
    if (trimBlanks(result.taxNumber).empty() || trimBlanks(result.invoiceNumber).empty())
        return std::nullopt;

    result.text = withCrLfLineEnds(xmlText(document, "\t", pugi::format_default));
    // Computed from the text after its line ends were unified, the same text that is stored, so
    // heldCopyOf can compare hash and text with earlier rows.
    result.hash = crc32Decimal(result.text);
    return result;
}

Intake::Intake(store::TdmMain& dm)
    : m_dm(dm)
{}

bool Intake::TakeInvoiceFile(const std::filesystem::path& path)
{
    FileIdentity identity;
    return take(path, identity) == Outcome::Taken;
}

void Intake::refuse(const std::filesystem::path& path)
{
    // When the rename fails the file keeps its name and is met again at the next scan.
    static_cast<void>(renameNoReplace(path, path.string() + std::string(kBadSuffix)));
}

Intake::Outcome Intake::take(const std::filesystem::path& path, FileIdentity& identity)
{
    struct stat info
    {};

    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return Outcome::NotTaken;

    const std::string fileName = path.filename().string();
    const auto command = commandLetter(fileName);
    // Checked before `Ready`, so a file with a wrong first letter is renamed even while the
    // settings are incomplete.
    if (!command) {
        m_dm.showError("Az XML fájlnak C, M, S, A betüvel kell kezdődni!\r\n" + path.string());
        refuse(path);
        m_dm.WriteLog("DM", "SAVE_XML", "Wrong filename: " + path.string());
        return Outcome::NotTaken;
    }

    // The file keeps its name here, so it is tried again at a later scan once the settings are
    // complete.
    if (!m_dm.Ready()) {
        m_dm.showError("Kérem ellenőrizze a beállításokat!");
        return Outcome::NotTaken;
    }

    bool committed = false;
    try {
        // O_NONBLOCK keeps the open from hanging if a named pipe has replaced the regular file
        // since the stat above.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid() && errno == ENOENT)
            return Outcome::NotTaken; // gone since the listing
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            throw std::runtime_error(
                user_text::fileFailure(user_text::kCannotOpen, path, std::strerror(errno)));
        // Filled from the open descriptor, so it describes the very file whose content is read
        // below, whatever happens to the name meanwhile. Size and times are part of it: a file
        // rewritten in place keeps its inode but counts as a new document.
        identity = {static_cast<std::int64_t>(info.st_dev),
                    static_cast<std::int64_t>(info.st_ino),
                    static_cast<std::int64_t>(info.st_size),
                    nanoseconds(info.st_mtim),
                    nanoseconds(info.st_ctim)};
        // A claimed file already has its row. Reporting AlreadyTaken lets the scan try the
        // deletion again without storing the document a second time.
        if (claimOf(identity))
            return Outcome::AlreadyTaken;

        const auto content = readAll(fd.get());
        std::string problem;
        const auto document =
            content ? readDropDocument(fileName, *command, *content, &problem) : std::nullopt;
        if (!document) {
            // The producer may still be writing, so an unreadable file is first left alone, with
            // no message and no rename.
            if (stillChanging(path, identity))
                return Outcome::NotTaken;
            refuse(path);
            throw std::runtime_error(badXmlText(path, problem));
        }
        // Forgotten once it has been read, so that a later unreadable file at the same path gets
        // its own first look.
        m_unreadable.erase(path.string());
        if (heldCopyOf(path, *document))
            return Outcome::AlreadyTaken;

        std::string loadTimestamp;
        const std::int64_t id = storeDocument(path, *document, identity, loadTimestamp);
        committed = true;
        m_dm.cycleFlags().sendListEmpty = false;
        m_dm.cycleFlags().listChanged = true;
        // Runs after the commit, outside the store's transaction. An empty timestamp means that
        // the mirror is off or that the row has none, and nothing is appended.
        if (!loadTimestamp.empty())
            mirrorAppend(m_dm, id, document->taxNumber, document->invoiceNumber, loadTimestamp);
        return Outcome::Taken;
    } catch (const std::exception& e) {
        m_dm.showError(e.what());
        // Once its row is committed the document is taken, whatever failed after that.
        return committed ? Outcome::Taken : Outcome::NotTaken;
    }
}

std::int64_t Intake::storeDocument(const std::filesystem::path& path,
                                   const DropDocument& document,
                                   const FileIdentity& identity,
                                   std::string& loadTimestamp)
{
    const bool mirror = m_dm.IsStatusMirrorEnabled();
    const auto guard = m_dm.lock();
    store::Database& db = m_dm.db();
    store::Transaction tx(db);
    db.prepare("insert into files (filename, command, file, hash, tax_number, invoice_number) "
               "values (:filename, :command, :file, :hash, :tax_number, :invoice_number)")
        .bindText(":filename", path.string())
        .bindText(":command", document.command)
        .bindText(":file", document.text)
        .bindText(":hash", document.hash)
        .bindText(":tax_number", document.taxNumber)
        .bindText(":invoice_number", document.invoiceNumber)
        .execute();
    // Read before the claim is recorded, because SQLite reports the latest insert on the
    // connection and a further one would change the answer.
    const std::int64_t id = db.lastInsertRowid();
    store::recordIntakeClaim(db, identity, path.string(), id);
    if (mirror) {
        // The insert above does not set `load_timestamp`, so the value the row actually holds is
        // read back for the mirror.
        auto row = db.prepare("select load_timestamp from files where id = :id");
        row.bindInt(":id", id);
        if (row.step())
            loadTimestamp = row.text(0);
    }
    // The log row goes with the row it reports, in the same commit.
    m_dm.WriteLog("DM", "SAVE_XML", "Save XML file: " + path.string());
    tx.commit();
    return id;
}

bool Intake::stillChanging(const std::filesystem::path& path, const FileIdentity& identity)
{
    // Example: a look at 4,000 bytes records the identity and returns true; the next finds 9,000
    // bytes, records that and returns true again; a third with nothing changed returns false, and
    // `take` renames the file. Refusal thus needs two looks in a row with the same identity.
    const auto [seen, first] = m_unreadable.try_emplace(path.string(), identity);
    if (first)
        return true;
    if (seen->second == identity)
        return false; // unchanged since the last look: refused (and refused again if the rename fails)
    seen->second = identity;
    return true;
}

std::optional<std::int64_t> Intake::heldCopyOf(const std::filesystem::path& path,
                                               const DropDocument& document)
{
    const auto guard = m_dm.lock();
    store::Database& db = m_dm.db();
    // Rows that ended in ERROR or ABORTED do not count as held, so the same document can be
    // dropped again after a failure. The coalesce is needed for rows without a status yet:
    // comparing NULL with <> yields NULL, and such a row would be missed.
    auto held =
        db.prepare("select id from files where command = :command and tax_number = :tax_number "
                   "and invoice_number = :invoice_number and hash = :hash and file = :file "
                   "and coalesce(send_status, '') <> 'ERROR' and coalesce(query_status, '') <> 'ABORTED' "
                   "order by id limit 1");
    held.bindText(":command", document.command)
        .bindText(":tax_number", document.taxNumber)
        .bindText(":invoice_number", document.invoiceNumber)
        .bindText(":hash", document.hash)
        .bindText(":file", document.text);
    if (!held.step())
        return std::nullopt;
    const std::int64_t id = held.int64(0);
    m_dm.WriteLog("DM", "SAVE_XML", "Already held XML file: " + path.string() + " = " + std::to_string(id));
    return id;
}

bool Intake::claimOf(const FileIdentity& identity)
{
    const auto guard = m_dm.lock();
    return store::isClaimed(m_dm.db(), identity);
}

void Intake::releaseClaims(const std::vector<FileIdentity>& identities)
{
    if (identities.empty())
        return;
    try {
        const auto guard = m_dm.lock();
        store::releaseIntakeClaims(m_dm.db(), identities);
    } catch (const std::exception&) {
        // A claim left behind names a file that is gone; it is dropped at the next start.
    }
}

void Intake::dropStaleClaims()
{
    // The claims are copied under the lock and the files examined after it is released, so slow
    // disk calls do not hold up other users of the store.
    std::vector<store::IntakeClaim> claims;
    {
        const auto guard = m_dm.lock();
        claims = store::readIntakeClaims(m_dm.db());
    }
    std::vector<FileIdentity> stale;
    for (const store::IntakeClaim& claim : claims) {
        struct stat info
        {};

        // Path, device and inode decide here; a changed size or time alone does not make a claim
        // stale.
        const bool present = ::stat(claim.path.c_str(), &info) == 0
                             && static_cast<std::int64_t>(info.st_dev) == claim.identity.device
                             && static_cast<std::int64_t>(info.st_ino) == claim.identity.inode;
        if (!present)
            stale.push_back(claim.identity);
    }
    releaseClaims(stale);
}

bool Intake::removeTakenFile(const std::filesystem::path& path,
                             const FileIdentity& identity,
                             const std::string& folder)
{
    struct stat info
    {};

    // The result tells whether the taken file is gone from this path, which is when its claim may
    // be released. After false the claim stays and protects against a second row.
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    const bool same = static_cast<std::int64_t>(info.st_dev) == identity.device
                      && static_cast<std::int64_t>(info.st_ino) == identity.inode;
    if (!same)
        return true; // another document took the name since; it is met at the next scan
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    // A file that cannot be deleted would come back at every scan, so the user is told which
    // folder to check and the program is asked to end.
    m_dm.showError("Nem sikerült a " + path.filename().string()
                   + " fájl törölni!\r\nEllenőrizze a jogosultságokat a " + folder + " könyvtáron!");
    m_dm.userPort().requestTermination();
    return false;
}

int Intake::ScanDropFolder()
{
    m_lastRefresh = nowUtc();
    const std::string folder = m_dm.xmlPath();

    // The names are collected before any file is taken, because taking renames and deletes entries
    // in the folder being listed. If the folder cannot be opened, the list stays empty and the
    // scan returns 0.
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isDropDocumentName(name))
            names.push_back(std::move(name));
    }
    // Done before the early return, so files that have vanished are forgotten even when the folder
    // is empty.
    std::erase_if(m_unreadable, [&](const auto& entry) {
        return std::find(names.begin(), names.end(), std::filesystem::path(entry.first).filename().string())
               == names.end();
    });
    if (names.empty())
        return 0;

    if (!m_staleClaimsDropped) {
        try {
            dropStaleClaims();
            m_staleClaimsDropped = true;
        } catch (const std::exception&) {
            // Tried again at the next scan; a stale claim never blocks a new file.
        }
    }

    int count = 0;
    std::vector<FileIdentity> removed;
    for (const std::string& name : names) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        FileIdentity identity;
        // `identity` is filled whenever the outcome is not NotTaken. With one new, one claimed and
        // one unreadable file, the scan tries to delete the first two, leaves the third and
        // returns 1.
        const Outcome outcome = take(path, identity);
        if (outcome == Outcome::NotTaken)
            continue;
        if (outcome == Outcome::Taken) {
            m_dm.userPort().processEvents();
            ++count;
        }
        if (removeTakenFile(path, identity, folder))
            removed.push_back(identity);
    }
    // Released only after the deletions: a claim dropped earlier would let a file that stayed
    // behind be met as a new one.
    releaseClaims(removed);
    return count;
}

} // namespace fiscora::client::pipeline
