/*
 * Supplies the texts of the about box: the program's own version data, with the compile date
 * rewritten as year.month.day, and the labelled lines for the program and for the invoicing
 * software. It uses no widgets, just strings.
 */
#include "client/ui/about_info.h"

#include <array>
#include <string_view>

#ifndef FISCORA_FILE_VERSION
// Fallback for builds that do not define the version.
#define FISCORA_FILE_VERSION "0.0.0.0"
#endif

namespace fiscora::client::ui {

// Turns "Jul  5 2018" into "2018.07.05". Text of another length or with an unknown month comes
// back unchanged; the length check also keeps the fixed positions below in range.
std::string buildDateText(std::string_view compilerDate)
{
    static constexpr std::array<std::string_view, 12> kMonths{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Mmm dd yyyy", the day padded with a blank.
    if (compilerDate.size() != 11)
        return std::string(compilerDate);
    // 0 means no month name matched.
    int month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (compilerDate.substr(0, 3) == kMonths[i])
            month = static_cast<int>(i) + 1;
    }
    const char dayTens = compilerDate[4] == ' ' ? '0' : compilerDate[4];
    const std::string_view year = compilerDate.substr(7, 4);
    if (month == 0)
        return std::string(compilerDate);
    std::string text(year);
    text += '.';
    // Two digits by division and remainder: month 7 gives "07", month 12 gives "12".
    text += static_cast<char>('0' + month / 10);
    text += static_cast<char>('0' + month % 10);
    text += '.';
    text += dayTens;
    text += compilerDate[5];
    return text;
}

ProgramVersionInfo programVersionInfo()
{
    // The values follow the field order of ProgramVersionInfo. __DATE__ is the day this source was
    // last compiled.
    return {"Fiscora",
            "Kovex Kft.",
            FISCORA_FILE_VERSION,
            buildDateText(__DATE__),
            "Online számla adatszolgáltató kliens"};
}

std::array<std::string, 5> aboutProgramLines(const ProgramVersionInfo& info)
{
    return {"Név: " + info.productName,
            "Fejlesztő cég: " + info.companyName,
            "Verzió : " + info.fileVersion,
            "Kiadás dátuma: " + info.releaseDate,
            "Leírás: " + info.description};
}

std::array<std::string, 5> aboutInvoicingProgramLines(const store::TSoftwareIDRecord& identity)
{
    return {"Név: " + identity.softwareName,
            "Verzió: " + identity.softwareMainVersion,
            "Fejlesztő: " + identity.softwareDevName,
            "Kapcsolat: " + identity.softwareDevContact,
            "Adószám: " + identity.softwareDevTaxNumber};
}

} // namespace fiscora::client::ui
