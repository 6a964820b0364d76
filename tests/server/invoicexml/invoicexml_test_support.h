#pragma once

#include <filesystem>

#include "server/registry/firebird_db.h"
#include "tests/server/registry/sample_erp_database.h"

namespace fiscora::test {

/// An empty sample ERP database with the invoices of the golden documents
/// (tests/data/invoicexml/golden_invoices.sql).
inline void createGoldenDatabase(const std::filesystem::path& file)
{
    SampleErpOptions options;
    options.invoices = 0;
    options.fixtures.push_back(std::filesystem::path(FISCORA_TEST_DATA_DIR) / "invoicexml"
                               / "golden_invoices.sql");
    createSampleErpDatabase(file, options);
}

/// A database file on the embedded engine.
inline server::registry::ConnectionParams embeddedParams(const std::filesystem::path& file)
{
    return {"", file.string(), "SYSDBA", ""};
}

inline std::filesystem::path invoiceDataSchema()
{
    return std::filesystem::path(FISCORA_TEST_DATA_DIR) / "xsd-1.0" / "invoiceData.xsd";
}

} // namespace fiscora::test
