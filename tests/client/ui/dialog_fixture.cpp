/*
 * Builds the surroundings in which the dialog tests run: a temporary folder with a software
 * identity and a real store and, if asked for, a navsim process. The constructor gives the
 * simulator and the store the same communication test user, so exchanges succeed unless a test
 * changes something. The other methods add invoices through the store's connection or read back
 * what a run left in the trace and the log. An environment must be fully constructed before its
 * store is used.
 */
#include "tests/client/ui/dialog_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "client/nav/trace_file.h"
#include "common/text_codec.h"
#include "tests/client/store/store_fixture.h"

namespace fiscora::client::ui::test {

using tools::navsim::NavsimProcess;
using tools::navsim::SimUser;

DialogEnv::DialogEnv(bool startNavsim)
{
    ::setenv("FISCORA_KEY_DIR", (m_dir / "keys").c_str(), 1);
    if (startNavsim) {
        NavsimProcess::Options options;
        options.users = {simUser(0), simUser(1), commTestUser()};
        options.maxSeconds = 600;
        // The process has to be started before its caFile() can be put into SSL_CERT_FILE, the
        // variable that tells OpenSSL which certificates to trust.
        m_navsim = std::make_unique<NavsimProcess>(m_dir / "navsim", options);
        ::setenv("SSL_CERT_FILE", m_navsim->caFile().c_str(), 1);
    }
    fiscora::test::writeFile(m_dir / "Fiscora.ini",
                             "[SOFTWARE]\r\nID=HU12345678-0000001\r\nNAME=Ledgora\r\nMAINVERSION=2.5.1\r\n"
                             "DEVNAME=Fejlesztő Kft.\r\nDEVCONTACT=dev@example.hu\r\nDEVCOUNTRYCODE=HU\r\n"
                             "DEVTAXNUMBER=11223344\r\n");
    m_dm = std::make_unique<store::TdmMain>(m_dir.path(), m_port, m_dir / "keys");
    // The identity is loaded only if the database opened. Throwing ends the test at once; the
    // destructor then does not run, but the members already built are destroyed.
    if (!m_dm->OpenDatabase() || !m_dm->LoadSoftwareIdentity())
        throw std::runtime_error("the test store cannot be opened");
    const SimUser tester = commTestUser();
    // These settings go into the store, so they come after it is opened. Only the production set
    // of credentials is filled.
    m_dm->setServerUri(m_navsim ? m_navsim->baseUri() : unreachableUri());
    m_dm->setCommTestTaxNumber(tester.taxNumber);
    m_dm->setTextSetting(store::SettingId::CommTestLoginProd, tester.login);
    m_dm->setTextSetting(store::SettingId::CommTestPasswordProd, tester.password);
    m_dm->setTextSetting(store::SettingId::CommTestSignatureKeyProd, tester.signatureKey);
    m_dm->setTextSetting(store::SettingId::CommTestExchangeKeyProd, tester.exchangeKey);
}

DialogEnv::~DialogEnv()
{
    // Closes the database before the members, the temporary folder among them, are destroyed.
    if (m_dm)
        m_dm->CloseDatabase();
}

SimUser DialogEnv::simUser(int index)
{
    // Any index other than 0 gives the second user.
    return index == 0 ? NavsimProcess::sampleUser("testuser1", "12345678")
                      : NavsimProcess::sampleUser("testuser2", "23456789");
}

SimUser DialogEnv::commTestUser()
{
    SimUser user = NavsimProcess::sampleUser("commtest0000001", "34567890");
    user.exchangeKey = "FEDCBA9876543210";
    return user;
}

store::TechnicalUser DialogEnv::technicalUser(int index, std::string supplierName)
{
    const SimUser user = simUser(index);
    // The values are matched by position and are all strings, so a swapped pair would compile and
    // show up only as refused credentials.
    return {user.taxNumber,
            std::move(supplierName),
            user.login,
            user.password,
            user.signatureKey,
            user.exchangeKey};
}

std::string DialogEnv::unreachableUri()
{
    // A loopback address, so the failing connection does not leave the machine; it relies on
    // nothing listening on port 9.
    return "https://127.0.0.1:9";
}

std::int64_t DialogEnv::addInvoice(const std::string& taxNumber,
                                   const std::string& invoiceNumber,
                                   const std::string& fileBytes,
                                   const std::optional<std::string>& sendXml,
                                   const std::optional<std::string>& sendReplyXml,
                                   const std::optional<std::string>& queryReplyXml)
{
    // The lock is held until the function returns, so the insert, the row id and the commit belong
    // together.
    const auto guard = m_dm->lock();
    store::Transaction tx(m_dm->db());
    auto insert = m_dm->db().prepare(
        "insert into files (filename, command, file, hash, tax_number, invoice_number, send_xml, "
        "send_reply_xml, query_reply_xml, query_status) values (:filename, 'C', :file, '0', :tax_number, "
        ":invoice_number, :send_xml, :send_reply_xml, :query_reply_xml, :query_status)");
    // The optional documents are stored as null when not given. The status follows the query
    // reply: "DONE" with one, null without.
    insert.bindText(":filename", "/drop/C-" + taxNumber + ".xml")
        .bindText(":file", fileBytes)
        .bindText(":tax_number", taxNumber)
        .bindText(":invoice_number", invoiceNumber)
        .bindOptionalText(":send_xml", sendXml)
        .bindOptionalText(":send_reply_xml", sendReplyXml)
        .bindOptionalText(":query_reply_xml", queryReplyXml)
        .bindOptionalText(":query_status", queryReplyXml ? std::optional<std::string>("DONE") : std::nullopt);
    insert.execute();
    // Read right after the insert, before another one on this connection could change it.
    const std::int64_t id = m_dm->db().lastInsertRowid();
    tx.commit();
    return id;
}

void DialogEnv::sql(const std::string& statement)
{
    // Works on the database file directly, without m_dm or its lock, and lives for this one
    // statement.
    store::test::RawDb(m_dir / "Fiscora.db").exec(statement);
}

std::string DialogEnv::scalar(const std::string& query)
{
    return store::test::RawDb(m_dir / "Fiscora.db").scalar(query);
}

std::string DialogEnv::traceText() const
{
    const auto file = m_dir / std::string(nav::kTraceFileName);
    // A missing trace file gives an empty text, so traceRecords() returns 0 for a run that traced
    // nothing.
    return std::filesystem::exists(file) ? fiscora::test::readFile(file) : std::string();
}

int DialogEnv::traceRecords() const
{
    const std::string text = traceText();
    int records = 0;
    // Counts request headings only; replies do not add to the number. The search goes on one
    // character after each hit, so the same heading is not counted twice.
    for (std::size_t at = text.find(" - Request] "); at != std::string::npos;
         at = text.find(" - Request] ", at + 1))
        ++records;
    return records;
}

std::vector<std::string> DialogEnv::logDescriptions(const std::string& module)
{
    std::vector<std::string> rows;
    const auto guard = m_dm->lock();
    // Ordering by id gives the records in the order they were written, which the tests compare.
    auto st = m_dm->db().prepare("select description from log where module = :module order by id");
    st.bindText(":module", module);
    while (st.step())
        rows.push_back(st.text(0));
    return rows;
}

std::string cp1250Invoice()
{
    // The literal is UTF-8 and is converted as a whole, so the bytes agree with the declared
    // windows-1250.
    return utf8ToCp1250("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<Invoice><supplierName>"
                        + std::string(kAccentedName)
                        + "</supplierName><invoiceNumber>2018/12:A</invoiceNumber>" + "</Invoice>\r\n");
}

} // namespace fiscora::client::ui::test
