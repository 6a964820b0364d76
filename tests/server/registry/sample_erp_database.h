#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace fiscora::test {

/// What createSampleErpDatabase puts into a new sample ERP database.
struct SampleErpOptions
{
    int invoices = 40;         ///< generated invoices; 0 gives the schema and the version row only
    std::string lines = "1-8"; ///< lines per invoice: "N" or "MIN-MAX"
    int seed = 2018;           ///< the same seed gives the same data
    std::string version = "4.11";
    std::string api = "1.0"; ///< "3.0": only VAT keys and customer ids a business reports in 3.0
    std::vector<std::filesystem::path> fixtures; ///< UTF-8 SQL scripts run afterwards
};

/// Creates a fresh sample ERP database file at `file` (replacing one that exists) on the embedded
/// engine, through tools/erpdb/erpdb.py and isql-fb. Throws std::runtime_error with the tool's
/// output when it fails.
void createSampleErpDatabase(const std::filesystem::path& file, const SampleErpOptions& options = {});

/// One row of the registry table dbreg.
struct RegistryEntry
{
    std::string companyId;
    int year = 0;
    std::string databasePath;
};

/// Creates a fresh sample registry database with the table dbreg holding `entries`.
void createSampleRegistryDatabase(const std::filesystem::path& file,
                                  const std::vector<RegistryEntry>& entries);

} // namespace fiscora::test
