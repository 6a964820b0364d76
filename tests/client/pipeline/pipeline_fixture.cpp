/*
 * Builds the surroundings the pipeline tests run in: a store opened in a temporary program folder
 * with an ini file, a drop folder and, by default, one technical user. Tests feed it through
 * dropFile with documents made by the builder functions, then look at the outcome in the files and
 * log tables, the drop folder or the DBF table. Failing to open the store, load the identity or
 * save users throws, so a test stops there.
 */
#include "tests/client/pipeline/pipeline_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "client/store/invoice_rows.h"
#include "client/store/sqlite_db.h"

namespace fiscora::client::pipeline::fixture {

PipelineEnv::PipelineEnv()
    : PipelineEnv(Options{})
{}

// m_drop can be built from m_program because the header declares m_program first, and members are
// initialised in that order. m_dm is declared last and so is destroyed before the port and the
// folders.
PipelineEnv::PipelineEnv(const Options& options)
    : m_drop(m_program.path() / "drop")
{
    std::filesystem::create_directory(m_drop);
    // The ini file has to exist before LoadSoftwareIdentity runs.
    writeSoftwareIdentity(options.statusMirror, options.devTaxNumber);
    m_dm = std::make_unique<store::TdmMain>(m_program.path(), m_port, m_keys.path());
    if (!m_dm->OpenDatabase())
        throw std::runtime_error("the test store did not open");
    m_dm->PendingMessages().clear(); // the new store's own notice is not what these tests look at
    if (!m_dm->LoadSoftwareIdentity())
        throw std::runtime_error("the software identity did not load");
    m_dm->setXmlPath(m_drop.string());
    if (options.technicalUser)
        saveUsers({technicalUser("12345678")});
    // saveUsers has already made this check; without a technical user this is the only one.
    m_dm->CheckReadiness();
}

// An empty devTaxNumber leaves the DEVTAXNUMBER key out altogether. That key must be added before
// the [STATUS_FILE] heading, since an ini key belongs to the section above it.
void PipelineEnv::writeSoftwareIdentity(bool mirror, std::string_view devTaxNumber)
{
    std::string ini = "[SOFTWARE]\r\nID=HU12345678-0000001\r\nNAME=Ledgora\r\nMAINVERSION=1.0.0\r\n"
                      "DEVNAME=Fejlesztő Kft.\r\nDEVCONTACT=dev@example.hu\r\nDEVCOUNTRYCODE=HU\r\n";
    if (!devTaxNumber.empty())
        ini += "DEVTAXNUMBER=" + std::string(devTaxNumber) + "\r\n";
    if (mirror)
        ini += "[STATUS_FILE]\r\nDBF=1\r\n";
    fiscora::test::writeFile(m_program.path() / "Fiscora.ini", ini);
}

void PipelineEnv::saveUsers(const store::TechnicalUserList& users)
{
    if (!m_dm->SaveTechnicalUsers(users))
        throw std::runtime_error("the technical users were not saved");
    m_dm->CheckReadiness();
}

// For C-1.xml the content first goes to C-1.xml.$$$, then takes the final name in one step within
// the same folder, so a scan finds the whole document or none under that name. A file already
// bearing it is replaced.
std::filesystem::path PipelineEnv::dropFile(std::string_view name, std::string_view content) const
{
    const std::filesystem::path final = m_drop / name;
    const std::filesystem::path temporary = final.string() + ".$$$";
    fiscora::test::writeFile(temporary, content);
    std::filesystem::rename(temporary, final);
    return final;
}

// The lock covers the whole walk through the rows. The statement is declared after the guard, so
// it is gone before the lock is released.
std::vector<store::InvoiceFile> PipelineEnv::files()
{
    std::vector<store::InvoiceFile> rows;
    const auto guard = m_dm->lock();
    auto statement = m_dm->db().prepare("select * from files order by id");
    while (statement.step())
        rows.push_back(store::invoiceFileFromRow(statement));
    return rows;
}

std::vector<std::string> PipelineEnv::logDescriptions(std::string_view function)
{
    std::vector<std::string> rows;
    const auto guard = m_dm->lock();
    auto statement = m_dm->db().prepare("select description from log where function = :f order by id");
    statement.bindText(":f", function);
    while (statement.step())
        rows.push_back(statement.text(0));
    return rows;
}

std::vector<std::string> PipelineEnv::dropFolderNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_drop))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string
invoiceDocument(std::string_view taxNumber, std::string_view invoiceNumber, std::string_view extra)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="http://schemas.nav.gov.hu/OSA/1.0/data">
  <invoiceExchange>
    <invoiceHead>
      <supplierInfo>
        <supplierTaxNumber>
          <taxpayerId>)"
           + std::string(taxNumber) + R"(</taxpayerId>
          <vatCode>2</vatCode>
          <countyCode>41</countyCode>
        </supplierTaxNumber>
        <supplierName>Példa Kft.</supplierName>
        <supplierAddress>
          <simpleAddress>
            <countryCode>HU</countryCode>
            <postalCode>1011</postalCode>
            <city>Budapest</city>
            <additionalAddressDetail>Fő utca 1.)"
           + std::string(extra) + R"(</additionalAddressDetail>
          </simpleAddress>
        </supplierAddress>
      </supplierInfo>
      <invoiceData>
        <invoiceNumber>)"
           + std::string(invoiceNumber) + R"(</invoiceNumber>
        <invoiceCategory>NORMAL</invoiceCategory>
        <invoiceIssueDate>2018-07-01</invoiceIssueDate>
        <invoiceDeliveryDate>2018-07-01</invoiceDeliveryDate>
        <currencyCode>HUF</currencyCode>
        <invoiceAppearance>PAPER</invoiceAppearance>
      </invoiceData>
    </invoiceHead>
    <invoiceLines>
      <line>
        <lineNumber>1</lineNumber>
        <lineDescription>Szolgáltatás</lineDescription>
        <quantity>1</quantity>
        <unitOfMeasure>db</unitOfMeasure>
        <unitPrice>1000</unitPrice>
        <lineAmountsNormal>
          <lineNetAmount>1000</lineNetAmount>
          <lineVatRate><vatPercentage>0.27</vatPercentage></lineVatRate>
          <lineVatAmount>270</lineVatAmount>
          <lineVatAmountHUF>270</lineVatAmountHUF>
          <lineGrossAmountNormal>1270</lineGrossAmountNormal>
        </lineAmountsNormal>
      </line>
    </invoiceLines>
    <invoiceSummary>
      <summaryNormal>
        <summaryByVatRate>
          <vatRate><vatPercentage>0.27</vatPercentage></vatRate>
          <vatRateNetAmount>1000</vatRateNetAmount>
          <vatRateVatAmount>270</vatRateVatAmount>
          <vatRateVatAmountHUF>270</vatRateVatAmountHUF>
        </summaryByVatRate>
        <invoiceNetAmount>1000</invoiceNetAmount>
        <invoiceVatAmount>270</invoiceVatAmount>
        <invoiceVatAmountHUF>270</invoiceVatAmountHUF>
      </summaryNormal>
      <invoiceGrossAmount>1270</invoiceGrossAmount>
    </invoiceSummary>
  </invoiceExchange>
</Invoice>
)";
}

std::string
modificationDocument(std::string_view taxNumber, std::string_view invoiceNumber, std::string_view original)
{
    std::string document = invoiceDocument(taxNumber, invoiceNumber);
    // Inserts after the first match only. A missing anchor throws, so a change to the invoice
    // template shows up here and not as a document without its reference.
    const auto insertAfter = [&](std::string_view anchor, const std::string& text) {
        const auto at = document.find(anchor);
        if (at == std::string::npos)
            throw std::logic_error("the invoice document changed: no " + std::string(anchor));
        document.insert(at + anchor.size(), text);
    };
    insertAfter("<invoiceExchange>",
                R"(
    <invoiceReference>
      <originalInvoiceNumber>)"
                    + std::string(original) + R"(</originalInvoiceNumber>
      <modificationIssueDate>2018-07-02</modificationIssueDate>
      <modificationTimestamp>2018-07-02T08:00:00.000Z</modificationTimestamp>
      <modifyWithoutMaster>false</modifyWithoutMaster>
    </invoiceReference>)");
    // The document's own line number stays 1; the reference counts on from the original's single
    // line, hence 2 with CREATE.
    insertAfter("<lineNumber>1</lineNumber>", R"(
        <lineModificationReference>
          <lineNumberReference>2</lineNumberReference>
          <lineOperation>CREATE</lineOperation>
        </lineModificationReference>)");
    return document;
}

std::string annulmentDocument(std::string_view reference)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<InvoiceAnnulment xmlns="http://schemas.nav.gov.hu/OSA/1.0/data">
  <annulmentReference>)"
           + std::string(reference) + R"(</annulmentReference>
  <annulmentTimestamp>2018-07-10T08:15:02.123Z</annulmentTimestamp>
  <annulmentCode>ERRATIC_DATA</annulmentCode>
  <annulmentReason>Hibás adat</annulmentReason>
</InvoiceAnnulment>
)";
}

// Runs the reader script through the shell. The path stands in single quotes, so it must not
// contain one. The script's exit status is not looked at: a failure shows as missing lines, which
// is why tests check the size before indexing.
std::vector<std::string> readWithDbfread(const std::filesystem::path& table)
{
    const std::string command =
        "/usr/bin/python3 " FISCORA_SOURCE_DIR "/tests/client/pipeline/read_dbf.py '" + table.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> lines;
    std::string line;
    std::array<char, 65536> buffer{};
    // One fgets call stores at most 65,535 characters, so a longer record arrives in pieces that
    // gather in line until a newline ends it. Text after the last newline is not returned.
    while (pipe && std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) {
        line += buffer.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

// The six strings are passed by position, so their order has to match store::TechnicalUser.
store::TechnicalUser technicalUser(std::string taxNumber,
                                   std::string login,
                                   std::string password,
                                   std::string signatureKey,
                                   std::string exchangeKey)
{
    return {std::move(taxNumber),
            "Példa Kft.",
            std::move(login),
            std::move(password),
            std::move(signatureKey),
            std::move(exchangeKey)};
}

} // namespace fiscora::client::pipeline::fixture
