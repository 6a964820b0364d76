// fiscoractl status: the client's state at a glance for a machine without a desktop, and an exit
// status that monitoring can use.
#include "client/ctl/status_command.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "client/ctl/ctl_commands.h"
#include "client/ctl/ctl_texts.h"
#include "client/store/tdm_main.h"
#include "client/ui/client_runtime.h"
#include "common/console_user_port.h"
#include "common/control_channel.h"
#include "common/date_time.h"
#include "common/unique_fd.h"

namespace fiscora::client::ctl {
namespace {

// The lock file's holder from the kernel's table of file locks, so that looking never takes the
// lock itself (a client starting at that moment would take itself for a second instance).
std::optional<ClientProcess> holderFromLockTable(const std::filesystem::path& lockFile, bool& tableRead)
{
    // Cleared first, so that both early returns tell runningClient that the table gave no answer.
    // An empty result with tableRead true means something else: the table was read and names no
    // holder.
    tableRead = false;

    struct stat info
    {};

    if (::stat(lockFile.c_str(), &info) != 0)
        return std::nullopt;
    std::ifstream table("/proc/locks");
    if (!table)
        return std::nullopt;
    tableRead = true;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, device;
        fields >> number >> kind;
        if (kind != "FLOCK") // blocked waiters ("->") and record locks are not holders of this lock
            continue;
        fields >> advisory >> mode >> pid >> device;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // The device field holds major and minor in hexadecimal and the inode in decimal:
        // "fd:10:77" is major 253, minor 16, inode 77. A field of another shape is skipped.
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        // Device and inode are compared together because an inode number is unique only within its
        // own file system.
        if (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino)
            return ClientProcess{std::atol(pid.c_str())};
    }
    return std::nullopt;
}

// Without a readable lock table: a shared lock tried and given back at once.
bool heldByTryingTheLock(const std::filesystem::path& lockFile)
{
    // A lock file that cannot be opened, for example because it does not exist, counts as not
    // held.
    const UniqueFd fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    // A shared lock is refused while another process holds an exclusive one, and LOCK_NB makes the
    // refusal immediate instead of waiting. Any other failure of the attempt is also reported as
    // held.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    return true;
}

// The folder the process runs from; empty when it cannot be read.
std::filesystem::path folderOfProcess(long pid)
{
    // The error_code form keeps a process that has just ended, or whose link may not be read, from
    // raising an exception; statusCommand handles the empty path.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// Turns a stored timestamp into local display time; text that cannot be parsed is shown as it is
// stored.
std::string localTime(std::string_view storeTimestamp)
{
    const auto t = parseStoreTimestamp(storeTimestamp);
    return t ? formatLocalDisplay(*t) : std::string(storeTimestamp);
}

// "2 nap 3 óra 5 perce", "40 perce", ...
std::string waitedFor(std::string_view storeTimestamp)
{
    const auto t = parseStoreTimestamp(storeTimestamp);
    if (!t)
        return std::string(text::kUnknownWait);
    // Whole minutes are the base for all parts: 3065 minutes give 3065 / 1440 = 2 days, 51 % 24 =
    // 3 hours and 3065 % 60 = 5 minutes. A timestamp in the future gives a negative count and
    // falls under the "less than a minute" text.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(nowUtc() - *t).count();
    if (minutes < 1)
        return std::string(text::kUnderAMinute);
    const auto days = minutes / (24 * 60);
    const auto hours = minutes / 60 % 24;
    std::string waited;
    if (days > 0)
        waited += std::to_string(days) + std::string(text::kDays);
    // Hours are written once there are days, even when they are 0: 1445 minutes read as 1 day, 0
    // hours, 5 minutes.
    if (days > 0 || hours > 0)
        waited += std::to_string(hours) + std::string(text::kHours);
    return waited + std::to_string(minutes % 60) + std::string(text::kMinutesAgo);
}

// Pads to a width in characters (UTF-8 continuation bytes take no room).
std::string padded(const std::string& text, std::size_t width)
{
    // A continuation byte has the bits 10 at its top, so masking with 0xC0 leaves 0x80 and it is
    // not counted. "óra" takes four bytes but counts as three characters. A text already as wide
    // as the column is returned uncut.
    std::size_t characters = 0;
    for (const unsigned char c : text)
        characters += (c & 0xC0) == 0x80 ? 0 : 1;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

// Puts blanks before the number; one wider than the column is returned in full, which shifts the
// line but loses no digit.
std::string rightAligned(std::int64_t value, std::size_t width)
{
    const std::string digits = std::to_string(value);
    return digits.size() >= width ? digits : std::string(width - digits.size(), ' ') + digits;
}

// A row's state for the counts: waiting for submission, submitted and not finished, or the final
// status of the authority ("+" after it: with the warning mark).
constexpr const char* kStateExpression = R"sql(
    case when coalesce(send_status, '') <> 'OK' then '1'
         when coalesce(query_status, '') in ('', 'RECEIVED', 'PROCESSING') then '2'
         when warning = 1 then '3' || query_status || '+'
         else '3' || query_status end)sql";

// True for just those rows to which kStateExpression gives '1' or '2', so a change to either
// condition must be made in both places.
constexpr const char* kUnfinished = "coalesce(send_status, '') <> 'OK' or "
                                    "coalesce(query_status, '') in ('', 'RECEIVED', 'PROCESSING')";

// Turns a key of kStateExpression back into text: "1" and "2" have fixed labels, "3DONE+" becomes
// "DONE" with the warning text, and "3ABORTED" becomes "ABORTED". The leading digit serves only to
// sort the waiting states before the final ones.
std::string stateLabel(const std::string& key)
{
    if (key == "1")
        return std::string(text::kWaitingForSubmission);
    if (key == "2")
        return std::string(text::kWaitingForResult);
    if (key.ends_with('+'))
        return key.substr(1, key.size() - 2) + std::string(text::kWithWarning);
    return key.substr(1);
}

void writeCounts(store::TdmMain& dm, std::ostream& out)
{
    // A comparison yields 1 or 0 in SQLite, so each sum counts the rows that satisfy it. The first
    // starts at local midnight, converted back to UTC; the second covers the last seven days to
    // the moment. Both compare as text, so load_timestamp has to be stored in the same UTC format.
    auto st = dm.db().prepare(std::string("select ") + kStateExpression + R"sql( as state,
        sum(load_timestamp >= strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', 'start of day', 'utc')),
        sum(load_timestamp >= strftime('%Y-%m-%d %H:%M:%f', 'now', '-7 days')),
        count(*)
        from files group by state order by state)sql");
    bool any = false;
    while (st.step()) {
        // The heading waits for the first row, so an empty store shows only the text that there
        // are no invoices yet.
        if (!any)
            out << padded(std::string(text::kCountsHeading), 36) << text::kCountsColumns << '\n';
        any = true;
        // Two blanks and a label of 34 characters make up the 36 of the heading, which keeps the
        // numbers under their columns.
        out << "  " << padded(stateLabel(st.text(0)), 34) << rightAligned(st.int64(1), 8)
            << rightAligned(st.int64(2), 8) << rightAligned(st.int64(3), 8) << '\n';
    }
    if (!any)
        out << text::kNoInvoicesYet << '\n';
}

void writeOldestWaiting(store::TdmMain& dm, std::ostream& out)
{
    // The id breaks ties between rows with the same load time, so repeated calls name the same
    // invoice.
    auto st = dm.db().prepare(std::string("select id, invoice_number, tax_number, load_timestamp, ")
                              + kStateExpression + ", supplier_name is null from v_files where " + kUnfinished
                              + " order by load_timestamp, id limit 1");
    if (!st.step()) {
        out << text::kNothingWaiting << '\n';
        return;
    }
    out << text::kOldestWaiting << st.int64(0) << ". (" << st.text(1) << text::kTaxNumberOf << st.text(2)
        << text::kTakenIn << localTime(st.text(3)) << ", " << waitedFor(st.text(3)) << text::kWaits
        << stateLabel(st.text(4));
    // Column 5 is 1 when the view has no supplier name for the row; the line then ends with an
    // additional remark.
    if (st.int64(5) != 0)
        out << text::kNoUserForTaxNumber;
    out << '\n';
}

// The last exchange is the newest submission or status-query log row; it succeeded when the
// invoice's row got its time stamp during that exchange, that is after the log row before it.
void writeLastExchange(store::TdmMain& dm, std::ostream& out)
{
    // The newest row is chosen by id, so the result does not depend on the clock having run
    // evenly.
    auto last = dm.db().prepare("select id, timestamp, function, description from log "
                                "where module = 'DM' and function in ('SEND_XML', 'QUERY_XML') "
                                "order by id desc limit 1");
    if (!last.step()) {
        out << text::kLastExchange << text::kNoExchangeYet << '\n';
        return;
    }
    const std::int64_t logId = last.int64(0);
    const std::string when = last.text(1);
    const bool submission = last.text(2) == "SEND_XML";
    const std::string description = last.text(3);
    // The invoice id is the run of digits that ends the description: "Invoice 42" gives "42". When
    // no other character is found, the whole description is taken.
    const auto digits = description.find_last_not_of("0123456789");
    const std::string invoiceId = digits == std::string::npos ? description : description.substr(digits + 1);

    // The latest timestamp among the earlier log rows marks the start of this exchange. With no
    // earlier row it is empty, and any stamp that is present then compares as later.
    auto before = dm.db().prepare("select coalesce(max(timestamp), '') from log where id < :id");
    before.bindInt(":id", logId);
    const std::string start = before.step() ? before.text(0) : std::string();

    out << text::kLastExchange << localTime(when) << ", "
        << (submission ? text::kSubmission : text::kStatusQuery) << ", " << invoiceId << text::kOfInvoice;
    auto row =
        dm.db().prepare("select send_timestamp, send_status, transaction_id, query_timestamp, query_status "
                        "from files where id = :id");
    row.bindInt(":id", std::atoll(invoiceId.c_str()));
    // The log can outlast the invoice it names, so a missing row is reported as a deletion and not
    // as a failed exchange.
    if (!row.step()) {
        out << text::kInvoiceDeletedSince << '\n';
        return;
    }
    const std::string stamp = row.text(submission ? 0 : 3);
    // Timestamps are compared as text. If the earlier log row is from 10:00:00 and the invoice was
    // stamped at 10:00:02 the same day, the exchange succeeded; a stamp from the day before
    // belongs to an older exchange, so this one failed.
    const bool succeeded = !stamp.empty() && stamp >= start;
    if (!succeeded)
        out << (submission ? text::kSubmissionFailed : text::kQueryFailed) << '\n';
    else if (submission)
        out << text::kAccepted << row.text(1) << text::kTransaction << row.text(2) << '\n';
    else
        out << row.text(4) << '\n';
}

// Counts the entries directly in the folder whose extension is exactly ".xml", in lower case. A
// folder that cannot be opened gives 0, and an error on the way ends the count at what was found
// so far.
std::size_t documentsIn(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".xml")
            ++count;
    }
    return count;
}

int statusCommand(CtlContext& ctx, std::span<const std::string> args)
{
    if (!args.empty()) {
        ctx.err() << text::kProgram << user_text::kUsage << "status\n";
        return kExitUsage;
    }
    std::ostream& out = ctx.out();
    const std::filesystem::path folder = std::filesystem::absolute(ctx.folder());
    out << text::kProgramFolder << folder.string() << '\n';

    const auto client = runningClient();
    // True when a client runs for this very folder. It decides the exit status: without it the
    // result is "not running", however ready the store is.
    bool runsHere = false;
    if (!client) {
        out << text::kClient << text::kClientNotRunning << '\n';
    } else if (client->pid <= 0) {
        // Only the lock is known to be held, so there is no process whose folder could be
        // compared; the client is taken to run here.
        runsHere = true;
        out << text::kClient << text::kClientRunning << '\n';
    } else {
        const auto from = folderOfProcess(client->pid);
        std::error_code ec;
        // An unreadable process folder also counts as this one. Otherwise equivalent compares the
        // directories themselves, so two spellings or a symbolic link to the same folder still
        // match.
        runsHere = from.empty() || std::filesystem::equivalent(from, folder, ec);
        out << text::kClient << text::kClientProcess << client->pid << ")";
        if (!runsHere)
            out << text::kFromAnotherFolder << from.string();
        out << '\n';
    }

    ConsoleUserPort port(ctx.err());
    // The command uses a store object of its own instead of ctx.store(), so a store that cannot be
    // attached still gets its line in the report and one of the status exit codes.
    store::TdmMain dm(folder, port);
    if (!dm.attachExistingDatabase()) {
        out << text::kReadiness << text::kNotReady << text::kStoreNotUsable << '\n';
        return runsHere ? kStatusNotReady : kStatusNotRunning;
    }
    const bool ready = dm.Ready();
    out << text::kReadiness
        << (ready ? std::string(text::kReady) : std::string(text::kNotReady) + dm.ReadinessMessage()) << '\n';
    const std::string dropFolder = dm.xmlPath();
    out << text::kDropFolder << (dropFolder.empty() ? std::string(text::kDropFolderNotSet) : dropFolder);
    std::error_code ec;
    if (!dropFolder.empty() && std::filesystem::is_directory(dropFolder, ec))
        out << " (" << documentsIn(dropFolder) << text::kDocumentsWaiting << ")";
    out << '\n';
    {
        // One guard spans the three reports, and its block ends before the database is closed.
        const auto guard = dm.lock();
        writeCounts(dm, out);
        writeOldestWaiting(dm, out);
        writeLastExchange(dm, out);
    }
    dm.CloseDatabase();
    if (!runsHere)
        return kStatusNotRunning;
    return ready ? kStatusReady : kStatusNotReady;
}

} // namespace

// Asks the kernel's table first and trusts its answer when it could be read. Only without the
// table is the lock tried, and since that names no process, the result then carries pid 0.
std::optional<ClientProcess> runningClient()
{
    const auto lockFile = controlFolder() / (std::string(shell::kSingleInstanceName) + ".lock");
    bool tableRead = false;
    if (auto holder = holderFromLockTable(lockFile, tableRead))
        return holder;
    if (!tableRead && heldByTryingTheLock(lockFile))
        return ClientProcess{0};
    return std::nullopt;
}

// The help text states the exit codes as numbers, so it has to change together with the kStatus
// constants.
void addStatusCommand(CommandTable& table)
{
    table.add({"status",
               "status                    készenlét, a számlák könyvtára, a számlák állapotonként, a\n"
               "                          legrégebben váró és az utolsó kapcsolat a hatósággal; kilépési\n"
               "                          állapot: 0 kész, 1 nem kész, 2 a kliens nem fut",
               statusCommand});
}

} // namespace fiscora::client::ctl
