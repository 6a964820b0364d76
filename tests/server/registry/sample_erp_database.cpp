/*
 * Creates sample databases for tests by running the Python script erpdb.py in a child process. The
 * two public functions only translate their arguments into a command line; a shared helper runs it
 * and turns a non-zero exit code into an exception that carries the script's output.
 */
#include "tests/server/registry/sample_erp_database.h"

#include <stdexcept>

namespace fiscora::test {
namespace {

const char* kPython = "/usr/bin/python3";

// Found through the source folder fixed at compile time, so the tests' current folder does not
// matter.
std::filesystem::path erpdbScript()
{
    return std::filesystem::path(FISCORA_SOURCE_DIR) / "tools" / "erpdb" / "erpdb.py";
}

// Takes its own copy of the arguments, because the interpreter and the script are inserted in
// front of them.
void runErpdb(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {kPython, erpdbScript().string()});
    const ProcessResult result = runProcess(arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("erpdb.py failed:\n" + result.output);
}

} // namespace

void createSampleErpDatabase(const std::filesystem::path& file, const SampleErpOptions& options)
{
    std::vector<std::string> arguments{"create",
                                       file.string(),
                                       "--force",
                                       "--invoices",
                                       std::to_string(options.invoices),
                                       "--lines",
                                       options.lines,
                                       "--seed",
                                       std::to_string(options.seed),
                                       "--version",
                                       options.version,
                                       "--api",
                                       options.api};
    // The option is repeated for each script and keeps the vector's order: --fixture a.sql
    // --fixture b.sql.
    for (const auto& fixture : options.fixtures) {
        arguments.emplace_back("--fixture");
        arguments.push_back(fixture.string());
    }
    runErpdb(std::move(arguments));
}

void createSampleRegistryDatabase(const std::filesystem::path& file,
                                  const std::vector<RegistryEntry>& entries)
{
    std::vector<std::string> arguments{"registry", file.string(), "--force"};
    for (const auto& entry : entries) {
        arguments.insert(arguments.end(),
                         {"--entry", entry.companyId, std::to_string(entry.year), entry.databasePath});
    }
    runErpdb(std::move(arguments));
}

} // namespace fiscora::test
