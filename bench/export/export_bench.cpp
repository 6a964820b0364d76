// The whole road for N invoices (default 200): from a sample ERP database (embedded engine)
// through the server's export passes into a drop folder, and through the client's ticks (intake,
// submission, status passes, status table) to navsim on 127.0.0.1, until every invoice is DONE or
// ABORTED. The timers of the programs set the wall time of a real run; here passes and ticks run
// back to back in one process and the work inside them is measured: wall and CPU time per
// invoice. Beside it, in the same run: the bare ERP statements of the same passes through the
// access layer, the builder alone, and the same number of HTTPS requests to navsim posted by
// bare libcurl. Usage: export_bench [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <unistd.h>

#include "bench/support/bare_https.h"
#include "client/nav/exchange_token.h"
#include "client/nav/invoice_service.h"
#include "client/pipeline/invoice_cycle.h"
#include "client/pipeline/mirror_sync.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"
#include "server/export/software_identity.h"
#include "server/export/tdm_main.h"
#include "server/invoicexml/nav_online_invoice_xml.h"
#include "server/registry/database_check.h"
#include "tests/server/registry/sample_erp_database.h"
#include "tools/navsim/navsim_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace fiscora;
using bench::barePostOk;
using bench::elementText;
using server::registry::ConnectionParams;
using server::registry::Database;
using server::registry::ResultSet;
using server::registry::Statement;
using server::registry::Transaction;
using tools::navsim::NavsimProcess;

// CPU time used by this process across its threads, in seconds; the time of a child process is not
// in it. Whole seconds and nanoseconds are joined, so tv_sec 2 with tv_nsec 500000000 gives 2.5. A
// single value means little: Meter subtracts two of them.
double processCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// Wall and CPU time of the calls made through it.
struct Meter
{
    // Sums in seconds over the calls so far; row() turns them into milliseconds.
    double wall = 0;
    double cpu = 0;
    int calls = 0;

    // Runs the work and adds its cost to the sums. The accounting sits in the destructor of a
    // local object, so it happens after the return value has been made, works the same for
    // callables that return nothing, and also counts a call that throws.
    template <class F>
    auto operator()(F&& work)
    {
        const auto start = Clock::now();
        const double cpuStart = processCpuSeconds();

        struct Account
        {
            Meter& meter;
            Clock::time_point start;
            double cpuStart;

            ~Account()
            {
                meter.wall += std::chrono::duration<double>(Clock::now() - start).count();
                meter.cpu += processCpuSeconds() - cpuStart;
                ++meter.calls;
            }
        } account{*this, start, cpuStart};

        return work();
    }
};

void row(const char* label, const Meter& m, int invoices)
{
    std::printf(
        "  %-46s %6d calls  wall %9.3f ms/inv  cpu %9.3f ms/inv  (total wall %8.1f ms, cpu %8.1f ms)\n",
        label,
        m.calls,
        m.wall * 1000 / invoices,
        m.cpu * 1000 / invoices,
        m.wall * 1000,
        m.cpu * 1000);
}

fs::path makeWorkFolder()
{
    // mkdtemp overwrites the six X characters in place, so the buffer has to be writable and holds
    // the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "fiscora-export-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::int64_t storeCount(client::store::TdmMain& dm, const std::string& sql)
{
    // The guard outlives the statement, so the store stays locked until the value has been read. A
    // query without a row counts as 0.
    const auto guard = dm.lock();
    auto st = dm.db().prepare(sql);
    return st.step() ? st.int64(0) : 0;
}

// --- baseline: the same ERP statements through the access layer, without XML or files --------

void readAll(ResultSet& rows)
{
    // Converting the columns to text makes the baseline pay for fetching the values, not just for
    // stepping over the rows.
    while (rows.next())
        for (std::size_t i = 0; i < rows.columnCount(); ++i)
            static_cast<void>(rows.at(i).asText());
}

// Repeats the database side of the export on a separate copy of the file and returns the number of
// invoices marked. It stops at the first empty batch, so it relies on the writes below taking
// invoices out of inv$unprocessed_invoices. With full batches, 12 invoices take rounds of 5, 5 and
// 2, then a fourth, empty one. The XML comes from documents, so nothing is built here.
int bareErpPasses(const fs::path& file, const std::map<std::int64_t, std::string>& documents)
{
    const ConnectionParams params{"", file.string(), "SYSDBA", ""};
    int handedOver = 0;
    for (;;) {
        // A new attachment per round puts the cost of connecting into the baseline, as it is in
        // the passes.
        Database db;
        db.connect(params);
        {
            Transaction tr(db);
            Statement pending(tr, "select count(*) from fa_sz_szlafej where fogadva is null");
            ResultSet count = pending.open();
            const bool any = count.next() && count.at(0).asInteger() != 0;
            count.close();
            if (any)
                Statement(tr, "execute procedure fa_keszletszamla_fogadas_full").execute();
            tr.commit();
        }
        // Transactions are split by role: batch keeps the cursor over the invoices open, reads
        // serves the lookups, and mark, made anew for each invoice, holds the writes. Committing
        // mark therefore does not end the transaction that the loop is still fetching from.
        Transaction batch(db);
        Statement select(batch,
                         "select first 5 id, cegadoszam, azonosito, nav_szamla_tipus "
                         "from inv$unprocessed_invoices(:computer_id, null)");
        select.bind(":computer_id", server::registry::Param());
        ResultSet invoices = select.open();
        Transaction reads(db);
        // The lookups are prepared once per round and bound again for each invoice.
        Statement exists(reads, "select 1 from sz_szlafej where id = :id");
        Statement header(reads, "select * from kvx$v_szamla_fej where id = :id");
        Statement pad(reads, "select jelleg from sz_szlafej where szlatomb = :szlatomb and sorszam = 0");
        Statement info(reads, "select * from inv$invoice_info(:id)");
        Statement lines(reads,
                        "select * from kvx$v_szamla_tetel where szlatomb = :szlatomb and szamla = :szamla");
        int inBatch = 0;
        while (invoices.next()) {
            ++inBatch;
            const std::int64_t id = invoices["id"].asInteger();
            ResultSet e = exists.bind(":id", id).open();
            readAll(e);
            ResultSet h = header.bind(":id", id).open();
            h.next();
            // Both values are taken out before h is closed, because the later lookups are bound to
            // them.
            const std::string szlatomb = h["szlatomb"].asText();
            const std::int64_t sorszam = h["sorszam"].asInteger();
            for (std::size_t i = 0; i < h.columnCount(); ++i)
                static_cast<void>(h.at(i).asText());
            // One row was fetched here, not the whole set as in readAll, so the cursor is closed
            // explicitly.
            h.close();
            ResultSet p = pad.bind(":szlatomb", szlatomb).open();
            readAll(p);
            ResultSet inf = info.bind(":id", id).open();
            readAll(inf);
            ResultSet l = lines.bind(":szlatomb", szlatomb).bind(":szamla", sorszam).open();
            readAll(l);
            // The flag and the stored XML are committed together, so an invoice is not marked
            // without its row in sz_online_szla.
            Transaction mark(db);
            Statement(mark, "update sz_szlafej set nav_bekuldve = 1 where id = :id")
                .bind(":id", id)
                .execute();
            // documents.at throws for an id that the real passes stored no XML for. The ids agree
            // because both databases start as the same sample file.
            Statement(mark,
                      "insert into sz_online_szla(sz_szlafej_id1, filename, invoice_xml) "
                      "values (:sz_szlafej_id1, :filename, :invoice_xml)")
                .bind(":sz_szlafej_id1", id)
                .bind(":filename", "bare-" + std::to_string(id))
                .bind(":invoice_xml", documents.at(id))
                .execute();
            mark.commit();
            ++handedOver;
        }
        // The cursor is closed before its transaction commits, and both transactions end before
        // the detach.
        invoices.close();
        reads.commit();
        batch.commit();
        db.disconnect();
        // Tested after the disconnect, so the empty last round also pays for its attach and
        // detach.
        if (inBatch == 0)
            return handedOver;
    }
}

// --- baseline: the same number of HTTPS requests with bare libcurl -----------------------------

constexpr std::string_view kPlaceholder = "PLACEHOLDER-TOKEN-PLACEHOLDER-TOKEN-PLACEHOLDER-";

// The columns of one row in the client's files table that are needed to repeat its requests.
struct StoredInvoice
{
    // One of the letters C, M, S or A, which bareHttps maps to an operation name; its lookup
    // throws on another value.
    std::string command;
    // Goes into the manageInvoice request as the invoice text itself, not as a path.
    std::string file;
    std::string taxNumber;
    // Comes from the client's own submission. The baseline's status queries ask about it, not
    // about what the baseline submits.
    std::string transactionId;
};

// Sets up a service with the credentials of one user. bareHttps uses it to build request texts;
// the posting itself goes through barePostOk.
client::nav::TInvoiceService serviceFor(const NavsimProcess& navsim,
                                        const tools::navsim::SimUser& user,
                                        const client::store::TSoftwareIDRecord& record)
{
    client::nav::TInvoiceService service;
    service.ServerUri = navsim.baseUri();
    service.setCredentials({user.login, user.password, user.signatureKey, user.exchangeKey, user.taxNumber});
    service.setSoftwareIdentity(record, true);
    service.ConnectionType = client::nav::TConnectionType::WinHTTP;
    return service;
}

// Posts `tokens` token exchanges, one manageInvoice per stored invoice and `queries` status
// queries, each on a fresh connection as the client makes them. Requests are built outside the
// measurement.
Meter bareHttps(const NavsimProcess& navsim,
                const std::vector<StoredInvoice>& invoices,
                const std::map<std::string, tools::navsim::SimUser>& users,
                const client::store::TSoftwareIDRecord& identity,
                int tokens,
                int queries)
{
    const std::string base = navsim.baseUri() + "/invoiceService/";
    Meter meter;
    // Token exchanges still to be made, shared by both loops. Submissions take one each and the
    // rest go in front of status queries: with 260 exchanges and 200 invoices, the first 60
    // queries get one.
    int tokensLeft = tokens;
    int queriesLeft = queries;
    // The real token is known only once the reply has arrived, so the request is built around this
    // marker and the token is put in its place later.
    client::nav::TExchangeToken placeholder;
    placeholder.Token = std::string(kPlaceholder);
    const std::map<std::string, std::string> operations = {
        {"C", "CREATE"}, {"M", "MODIFY"}, {"S", "STORNO"}, {"A", "ANNUL"}};
    for (const StoredInvoice& invoice : invoices) {
        const auto& user = users.at(invoice.taxNumber);
        auto service = serviceFor(navsim, user, identity);
        service.NewTimestamp();
        service.NewRequestId();
        const std::string tokenRequest = *service.buildTokenExchangeRequest();
        // A new timestamp and request id, so that the submission does not reuse those of the token
        // request.
        service.NewTimestamp();
        service.NewRequestId();
        std::string manage =
            *service.buildManageInvoiceRequest(placeholder, operations.at(invoice.command), invoice.file);
        // Decrypting the token and putting it into the request is part of the measured time;
        // building the XML is not. The marker must appear unchanged in the request, as replace
        // throws when find returns npos.
        meter([&] {
            const std::string reply = barePostOk(base + "tokenExchange", tokenRequest);
            const std::string token = client::nav::DecryptExchangeToken(
                elementText(reply, "encodedExchangeToken"), user.exchangeKey);
            manage.replace(manage.find(kPlaceholder), kPlaceholder.size(), token);
            barePostOk(base + "manageInvoice", manage);
        });
        tokensLeft -= 1;
    }
    // Goes round the invoices again when there are more queries than invoices: with 200 invoices,
    // query 200 (counted from 0) asks about invoice 0. The list must not be empty if queries is
    // positive.
    for (std::size_t i = 0; queriesLeft > 0; ++i, --queriesLeft) {
        const StoredInvoice& invoice = invoices[i % invoices.size()];
        auto service = serviceFor(navsim, users.at(invoice.taxNumber), identity);
        service.NewTimestamp();
        service.NewRequestId();
        const std::string tokenRequest = *service.buildTokenExchangeRequest();
        service.NewTimestamp();
        service.NewRequestId();
        const std::string query = *service.buildQueryInvoiceStatusRequest(invoice.transactionId);
        // A query and the token exchange before it count as one call. 200 invoices and 450 queries
        // therefore show 650 calls, whatever the number of exchanges.
        meter([&] {
            if (tokensLeft-- > 0)
                barePostOk(base + "tokenExchange", tokenRequest);
            barePostOk(base + "queryInvoiceStatus", query);
        });
    }
    return meter;
}

// Sets up the simulator, the client and the server in one work folder, drives them until the
// invoices are final, then runs the baselines on what that run left behind. The order matters: the
// baselines need the stored XML, the transaction ids and the request counts of the real run.
int run(int invoices)
{
    const fs::path work = makeWorkFolder();
    ::setenv("FISCORA_RUNTIME_DIR", (work / "run").c_str(), 1);
    ::setenv("FISCORA_KEY_DIR", (work / "keys").c_str(), 1);
    std::printf("export_bench: %d invoices, work folder %s\n", invoices, work.c_str());

    test::SampleErpOptions options;
    options.invoices = invoices;
    test::createSampleErpDatabase(work / "erp.fdb", options);
    // The copies are made before the first pass, so the baselines start with the same unsent
    // invoices as the real run.
    fs::copy_file(work / "erp.fdb", work / "erp-bare.fdb");
    fs::copy_file(work / "erp.fdb", work / "erp-split.fdb");

    NavsimProcess::Options navOptions;
    navOptions.users = {NavsimProcess::sampleUser("benchuser1", "12345676"),
                        NavsimProcess::sampleUser("benchuser2", "17781774")};
    navOptions.extraArguments = {"--delays", "0,0"};
    navOptions.maxSeconds = 3600;
    NavsimProcess navsim(work, navOptions);
    ::setenv("SSL_CERT_FILE", navsim.caFile().c_str(), 1);
    // Keyed by tax number, because that is what a stored invoice carries to find its user.
    std::map<std::string, tools::navsim::SimUser> users;
    for (const auto& user : navOptions.users)
        users[user.taxNumber] = user;

    // The client in this process, as Fiscora --headless runs it.
    const fs::path program = work / "program";
    // The only link between the two programs here: the server's and the client's XML paths are
    // both set to this folder.
    const fs::path drop = work / "drop";
    fs::create_directories(program);
    fs::create_directories(drop);
    std::ofstream(program / "Fiscora.ini") << "[STATUS_FILE]\r\nDBF=1\r\n";
    // Written before LoadSoftwareIdentity below, which works on the same program folder.
    server::exporter::WriteSoftwareIdentity(program, server::exporter::buildSoftwareIdentity("1.0.0.1"));
    // Collects what client and server report through the port; the text is shown only as part of
    // an exception.
    std::ostringstream messages;
    ConsoleUserPort port(messages);
    client::store::TdmMain dm(program, port, work / "keys");
    // The steps run in this order and stop at the first that fails.
    if (!dm.LoadSoftwareIdentity() || !dm.OpenDatabase() || !client::pipeline::startStatusMirror(dm))
        throw std::runtime_error("client start failed: " + messages.str());
    dm.setServerUri(navsim.baseUri());
    dm.setXmlPath(drop.string());
    for (const auto& user : navOptions.users)
        dm.addTechnicalUser({user.taxNumber,
                             "Bench " + user.taxNumber,
                             user.login,
                             user.password,
                             user.signatureKey,
                             user.exchangeKey});
    dm.CheckReadiness();
    client::pipeline::CycleView view;
    client::pipeline::InvoiceCycle cycle(dm, view);

    // The server in this process, as FiscoraServer --headless runs it.
    server::registry::ServerConfig config(work / "FiscoraServer.ini", work / "keys");
    config.setXmlPath(drop.string());
    server::exporter::TdmMain sdm(config, port, "BE4C4B11");
    server::registry::DatabaseList list;
    list.AddDatabaseEntry("", (work / "erp.fdb").string(), "SYSDBA", "");
    sdm.CheckDatabases(list);

    // The road: a pass, then a tick, in turn (about the ratio of a 5 s period to the 3 s tick),
    // until the database has nothing left; then ticks until every invoice is final.
    Meter passes;
    Meter idlePasses;
    Meter ticks;
    int handedOver = 0;
    for (;;) {
        const auto report = passes([&] { return sdm.ProcessDatabase(list[0].entry); });
        handedOver += report.handedOver;
        // The loop ends on offered, not on handedOver, so a pass that was offered invoices but
        // handed none over does not end it.
        if (report.offered == 0) {
            passes.calls -= 1; // an idle pass is counted on its own
            idlePasses([&] { return sdm.ProcessDatabase(list[0].entry); });
            break;
        }
        ticks([&] { return cycle.tick(); });
    }
    // The limit is tested between ticks, so a tick under way is not cut short. The counting query
    // in the loop condition runs outside the meter.
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (storeCount(dm, "select count(*) from files where query_status in ('DONE', 'ABORTED')")
           < invoices) {
        if (Clock::now() > deadline)
            throw std::runtime_error("not every invoice finished: " + messages.str());
        ticks([&] { return cycle.tick(); });
    }

    // What the client sent, for the bare HTTPS baseline.
    std::map<std::string, int> operations;
    // Read before the bare baseline posts to the same navsim, so that its requests do not enter
    // the counts.
    for (const std::string& line : navsim.logLines())
        for (const char* op : {"tokenExchange", "manageInvoice", "queryInvoiceStatus"})
            if (line.find(std::string("\"operation\":\"") + op + "\"") != std::string::npos)
                ++operations[op];
    std::vector<StoredInvoice> stored;
    {
        // The inner scope releases the lock as soon as the rows are copied; storeCount takes it
        // again further down.
        const auto guard = dm.lock();
        auto st = dm.db().prepare("select command, file, tax_number, transaction_id from files order by id");
        while (st.step())
            stored.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
    }
    std::map<std::int64_t, std::string> documents;
    {
        // The XML as the real passes stored it, by invoice id. It feeds the bare ERP baseline and
        // supplies the ids for the split below.
        Database db;
        db.connect({"", (work / "erp.fdb").string(), "SYSDBA", ""});
        Transaction tr(db);
        Statement st(tr, "select sz_szlafej_id1, invoice_xml from sz_online_szla");
        ResultSet rs = st.open();
        while (rs.next())
            documents[rs.at(0).asInteger()] = rs.at(1).asText();
    }

    // Baselines and the split of a pass, in the same run.
    Meter bareErp;
    const int bareCount = bareErp([&] { return bareErpPasses(work / "erp-bare.fdb", documents); });
    // Attaching and detaching alone, as often as the passes did it.
    Meter attach;
    // passes.calls no longer includes the idle pass at this point.
    for (int i = 0; i < passes.calls; ++i)
        attach([&] {
            Database db;
            db.connect({"", (work / "erp-split.fdb").string(), "SYSDBA", ""});
            db.disconnect();
        });
    Meter build;
    Meter handOver;
    {
        // The split works on its own folder and its own copy of the database, so the real drop
        // folder and erp.fdb stay as the run left them.
        fs::create_directories(work / "drop-split");
        Database db;
        // Attached outside both meters, since attaching has a row of its own.
        db.connect({"", (work / "erp-split.fdb").string(), "SYSDBA", ""});
        server::invoicexml::TNAVOnlineInvoiceXML builder(db, port, "bench");
        for (const auto& [id, text] : documents) {
            const std::string xml = build([&] {
                auto document = builder.BuildInvoice(id);
                return document ? server::invoicexml::serializeInvoice(*document) : std::string();
            });
            // Timed apart from the build, so that files and marking can be told from XML work.
            handOver([&] {
                return server::exporter::handOverDocument(
                    db, work / "drop-split", id, "C-split-" + std::to_string(id), xml);
            });
        }
    }
    const Meter https = bareHttps(navsim,
                                  stored,
                                  users,
                                  dm.softwareIdentity(),
                                  operations["tokenExchange"],
                                  operations["queryInvoiceStatus"]);

    std::printf("\nhanded over %d, final in the client %lld, ERP baseline handed over %d\n",
                handedOver,
                static_cast<long long>(
                    storeCount(dm, "select count(*) from files where query_status in ('DONE', 'ABORTED')")),
                bareCount);
    std::printf("requests seen by navsim: tokenExchange %d, manageInvoice %d, queryInvoiceStatus %d\n",
                operations["tokenExchange"],
                operations["manageInvoice"],
                operations["queryInvoiceStatus"]);
    std::printf("\nserver (per invoice of %d):\n", invoices);
    row("export passes (ProcessDatabase)", passes, invoices);
    // The "of it" rows come from separate runs over the same invoices, not from inside the passes,
    // so they need not add up to the row above.
    row("  of it: attach + detach (embedded engine)", attach, invoices);
    row("  of it: BuildInvoice + serialise (same docs)", build, invoices);
    row("  of it: handOverDocument (files, marking)", handOver, invoices);
    row("baseline: bare ERP statements of the passes", bareErp, invoices);
    std::printf("  one idle pass (nothing to export): wall %.3f ms, cpu %.3f ms\n",
                idlePasses.wall * 1000,
                idlePasses.cpu * 1000);
    std::printf("\nclient (per invoice of %d):\n", invoices);
    row("ticks (intake, submission, status, mirror)", ticks, invoices);
    row("baseline: same HTTPS requests, bare libcurl", https, invoices);
    std::fflush(stdout);

    // The client was given folders below work, so its store is closed before they are deleted.
    dm.CloseDatabase();
    std::error_code ec;
    // With an error code, a failed clean-up does not throw and the results still count.
    fs::remove_all(work, ec);
    return 0;
}

} // namespace

// Returns 0 after a full run, 1 when an exception ended it and 2 for a bad argument.
int main(int argc, char** argv)
{
    try {
        // atoi gives 0 for text that is not a number, so "abc" ends in the usage message just as 0
        // or -5 does.
        const int invoices = argc > 1 ? std::atoi(argv[1]) : 200;
        if (invoices <= 0) {
            std::fprintf(stderr, "usage: export_bench [INVOICES]\n");
            return 2;
        }
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const int result = run(invoices);
        curl_global_cleanup();
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export_bench: %s\n", error.what());
        return 1;
    }
}
