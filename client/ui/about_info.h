#pragma once

#include <array>
#include <string>

#include "client/store/store_types.h"

namespace fiscora::client::ui {

/// The client's own version data, as its About box shows it.
struct ProgramVersionInfo
{
    std::string productName;
    std::string companyName;
    std::string fileVersion;
    std::string releaseDate; // the day the program was built, "yyyy.mm.dd"
    std::string description;
};

ProgramVersionInfo programVersionInfo();

/// "yyyy.mm.dd" from the compiler's build-date text ("Jul 17 2018"); the text itself when it
/// does not have that form.
std::string buildDateText(std::string_view compilerDate);

/// The five lines of the group " Szoftver ".
std::array<std::string, 5> aboutProgramLines(const ProgramVersionInfo& info);

/// The five lines of the group " Számlázó program ", from the software identity.
std::array<std::string, 5> aboutInvoicingProgramLines(const store::TSoftwareIDRecord& identity);

} // namespace fiscora::client::ui
