// Invoice-data documents built per second from a sample ERP database (1,000 invoices of 10 lines,
// embedded engine), beside the same statements run bare through the access layer: prepared once,
// the same parameters, every row fetched, one commit per invoice. The difference is the cost of
// reading the columns and building the document. Then the same invoices built as 1.0 documents
// and as 3.0 invoice data in the same run (those of the sample that 3.0 can carry: the others are
// refused before they are built).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "bench/support/benchmark_runner.h"
#include "common/console_user_port.h"
#include "server/invoicexml/nav_online_invoice_data3.h"
#include "server/invoicexml/nav_online_invoice_xml.h"
#include "tests/server/registry/sample_erp_database.h"

namespace {

namespace fs = std::filesystem;
using namespace fiscora::server;

// Size of the sample database. The Sample constructor refuses to go on if another number of
// invoices is found.
const int kInvoices = fiscora::bench::scaled(1000, 20);

// Takes the builders' messages (the refusals while the sample is sorted) without showing them.
class QuietPort : public fiscora::UserPort
{
public:
    // Returns the answer that the caller passed in, so a question is settled at once.
    fiscora::MessageAnswer messageBox(std::string_view,
                                      std::string_view,
                                      fiscora::MessageIcon,
                                      fiscora::MessageButtons,
                                      fiscora::MessageAnswer answer) override
    {
        return answer;
    }

    void balloon(std::string_view, std::string_view, fiscora::BalloonKind, int) override {}

    void processEvents() override {}

    void requestTermination() override {}

    void readinessNotice(bool) override {}
};

// Owns the temporary folder, the sample database in it and the lists of invoice ids. The
// benchmarks share one instance and open their own connections through params().
class Sample
{
public:
    // Creates the database, lists its invoices and then tries a 3.0 build of each to find those
    // that can be used for the version comparison. Throws if a step fails, so a benchmark does not
    // run on a partial sample.
    Sample()
    {
        std::string pattern = (fs::temp_directory_path() / "fiscora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        fiscora::test::SampleErpOptions options;
        options.invoices = kInvoices;
        // The same number of lines in each invoice keeps the work per document even.
        options.lines = "10";
        fiscora::test::createSampleErpDatabase(file(), options);
        registry::Database db;
        db.connect(params());
        registry::Transaction tr(db);
        // This query has no "first" limit, so one result set brings the whole sample.
        registry::Statement ids(tr, "select id from inv$unprocessed_invoices(null, null)");
        registry::ResultSet rs = ids.open();
        while (rs.next())
            m_ids.push_back(rs["id"].asInteger());
        if (m_ids.size() != static_cast<std::size_t>(kInvoices))
            throw std::runtime_error("unexpected number of sample invoices");
        // The reading transaction is finished before the builder starts to use the same
        // connection.
        rs.close();
        tr.commit();
        QuietPort port;
        invoicexml::TNAVOnlineInvoiceData3 builder(db, port, "FiscoraServer");
        // A refused invoice gives an empty result and is left out of m_ids3; it stays in m_ids,
        // which the 1.0 benchmarks use.
        for (const std::int64_t id : m_ids)
            if (builder.BuildInvoice(id))
                m_ids3.push_back(id);
        // Without this check the version benchmarks would loop over nothing and still report a
        // time.
        if (m_ids3.empty())
            throw std::runtime_error("no sample invoice can be built as 3.0 invoice data");
    }

    ~Sample()
    {
        // The error code overload is used because an exception must not leave a destructor.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path file() const { return m_dir / "erp.fdb"; }

    registry::ConnectionParams params() const { return {"", file().string(), "SYSDBA", ""}; }

    const std::vector<std::int64_t>& ids() const { return m_ids; }

    /// The invoices that 3.0 invoice data can carry.
    const std::vector<std::int64_t>& ids3() const { return m_ids3; }

private:
    fs::path m_dir;
    std::vector<std::int64_t> m_ids;
    std::vector<std::int64_t> m_ids3;
};

// The instance is built on the first call and reused afterwards. The benchmarks call this before
// their timing loops, so creating the database is not measured.
const Sample& sample()
{
    static const Sample instance;
    return instance;
}

// Builds the whole sample once per iteration. Argument 0 stops at the document object and argument
// 1 also serialises it, so the two runs differ by the cost of serialisation.
void BM_BuildDocuments(benchmark::State& state)
{
    const Sample& s = sample();
    registry::Database db;
    db.connect(s.params());
    fiscora::ConsoleUserPort port;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Created inside the loop, so the builder's own set-up is part of the measured time.
        invoicexml::TNAVOnlineInvoiceXML builder(db, port, "FiscoraServer");
        for (const std::int64_t id : s.ids()) {
            const auto document = builder.BuildInvoice(id);
            // The whole sample has to be buildable as 1.0; a gap would make the item count below
            // wrong.
            if (!document)
                throw std::runtime_error("no document for invoice " + std::to_string(id));
            if (state.range(0) != 0)
                bytes += invoicexml::serializeInvoice(*document).size();
            // Keeps the compiler from dropping a document whose content is not used.
            benchmark::DoNotOptimize(document.get());
        }
    }
    // An item is one invoice: 3 iterations over 1,000 invoices count as 3,000.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.ids().size()));
    // Average size of a document: 6,000,000 bytes from 2 iterations over 1,000 invoices give
    // 3,000. Without serialisation bytes stays 0 and the counter is left out.
    if (bytes != 0)
        state.counters["doc_bytes"] =
            static_cast<double>(bytes) / static_cast<double>(state.iterations() * s.ids().size());
}

void BM_BareStatements(benchmark::State& state)
{
    const Sample& s = sample();
    registry::Database db;
    db.connect(s.params());
    for (auto _ : state) {
        // The transaction and the statements are made once per iteration, as the builder is in
        // BM_BuildDocuments.
        registry::Transaction tr(db);
        registry::Statement exists(tr, "select 1 from sz_szlafej where id = :id");
        registry::Statement header(tr, "select * from kvx$v_szamla_fej where id = :id");
        registry::Statement pad(tr,
                                "select jelleg from sz_szlafej where szlatomb = :szlatomb and sorszam = 0");
        registry::Statement info(tr, "select * from inv$invoice_info(:id)");
        registry::Statement lines(
            tr, "select * from kvx$v_szamla_tetel where szlatomb = :szlatomb and szamla = :szamla");
        std::int64_t rows = 0;
        for (const std::int64_t id : s.ids()) {
            {
                registry::ResultSet rs = exists.bind(":id", id).open();
                // next() gives a bool, so a row found adds 1. The total has no use but to keep the
                // fetches from being optimised away.
                rows += rs.next();
            }
            // This result set stays open until the lines have been read, because the type and
            // SORSZAM are still taken from it.
            registry::ResultSet head = header.bind(":id", id).open();
            rows += head.next();
            // Only what is needed to issue the same statements as the builder.
            const std::string padName = head["SZLATOMB"].asText();
            {
                registry::ResultSet rs = pad.bind(":szlatomb", padName).open();
                rows += rs.next();
            }
            const std::string type = head["NAV_SZAMLA_TIPUS"].asText();
            // The extra query runs for types that begin with M or S. Testing for an empty text
            // first guards the access to type[0].
            if (!type.empty() && (type[0] == 'M' || type[0] == 'S')) {
                registry::ResultSet rs = info.bind(":id", id).open();
                rows += rs.next();
            }
            {
                registry::ResultSet rs =
                    lines.bind(":szlatomb", padName).bind(":szamla", head["SORSZAM"].asInteger()).open();
                while (rs.next())
                    ++rows;
            }
            head.close();
            // Commits after each invoice while the statements stay in use for the next one.
            tr.commit();
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.ids().size()));
}

// The invoices that 3.0 can carry, built and serialised by `Builder`.
template <class Builder>
void BM_BuildVersion(benchmark::State& state)
{
    // Uses ids3() for both builders, so that they are compared on the same invoices.
    const Sample& s = sample();
    registry::Database db;
    db.connect(s.params());
    QuietPort port;
    for (auto _ : state) {
        Builder builder(db, port, "FiscoraServer");
        for (const std::int64_t id : s.ids3()) {
            const auto document = builder.BuildInvoice(id);
            if (!document)
                throw std::runtime_error("no document for invoice " + std::to_string(id));
            // Serialising is part of the measured work for both versions.
            benchmark::DoNotOptimize(invoicexml::serializeInvoice(*document).size());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.ids3().size()));
}

} // namespace

// Name gives the two instantiations the short names that main uses for their ratio. UseRealTime
// bases the rates on wall time instead of CPU time.
BENCHMARK_TEMPLATE(BM_BuildVersion, invoicexml::TNAVOnlineInvoiceXML)
    ->Name("BM_Build10")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(fiscora::bench::scaled(3.0, 0.01))
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_BuildVersion, invoicexml::TNAVOnlineInvoiceData3)
    ->Name("BM_Build30")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(fiscora::bench::scaled(3.0, 0.01))
    ->UseRealTime();
BENCHMARK(BM_BareStatements)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(fiscora::bench::scaled(3.0, 0.01))
    ->UseRealTime();
// Registers two runs, told apart as serialized:0 and serialized:1.
BENCHMARK(BM_BuildDocuments)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("serialized")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(fiscora::bench::scaled(3.0, 0.01))
    ->UseRealTime();

int main(int argc, char** argv)
{
    fiscora::bench::RunRecorder recorder;
    // If the run fails, no ratios are printed.
    if (!fiscora::bench::runBenchmarks(argc, argv, recorder, false))
        return 1;
    std::printf("\n");
    recorder.printRatio(
        "documents built vs the same statements bare", "BM_BuildDocuments/serialized:0", "BM_BareStatements");
    recorder.printRatio("documents built and serialised vs the same statements bare",
                        "BM_BuildDocuments/serialized:1",
                        "BM_BareStatements");
    recorder.printRatio("3.0 invoice data vs 1.0 documents of the same invoices", "BM_Build30", "BM_Build10");
    // The recorder decides the exit code after the ratios have been printed.
    return recorder.exitStatus();
}
