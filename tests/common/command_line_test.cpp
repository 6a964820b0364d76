/*
 * Covers the helpers a command line tool is built from: strict number parsing, placeholder
 * filling, line reading and a table of commands. The last test takes the longest path: a command
 * is found by name, its argument count is checked, its handler runs, and the outcome becomes an
 * exit code plus text on an error stream.
 */
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/text_codec.h"

namespace fiscora {
namespace {

TEST(WholeNumber, OnlyTheWholeTextInRange)
{
    struct Case
    {
        const char* text;
        std::optional<std::int64_t> asInt64;
        std::optional<std::uint32_t> asUint32;
    };

    // Each text is parsed as both types. 4294967295 is the largest 32-bit value, so one more fits
    // only the 64-bit type, and 9223372036854775808 is one past the signed 64-bit limit. A minus
    // sign is accepted for the signed type alone; a plus sign, blanks and a hex prefix are refused
    // for both.
    const Case cases[] = {
        {"0", 0, 0u},
        {"1129", 1129, 1129u},
        {"-7", -7, std::nullopt},
        {"4294967295", 4294967295, 4294967295u},
        {"4294967296", 4294967296, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseWholeNumber<std::int64_t>(c.text), c.asInt64);
        EXPECT_EQ(parseWholeNumber<std::uint32_t>(c.text), c.asUint32);
    }
}

TEST(FillIn, ReplacesTheFirstPlaceholderOnly)
{
    EXPECT_EQ(fillIn("A \"%s\" program nem található!", "/opt/Fiscora"),
              "A \"/opt/Fiscora\" program nem található!");
    EXPECT_EQ(fillIn("%s és %s", "egy"), "egy és %s");
    // The inserted value is not searched again, so a "%s" inside it survives.
    EXPECT_EQ(fillIn("%s", "%s"), "%s");
    // A pattern without a placeholder stays as it is; the value is not appended.
    EXPECT_EQ(fillIn("Nincs helye", "érték"), "Nincs helye");
}

TEST(InputLine, LinesWithoutTheirEndsAndNothingAtTheEnd)
{
    std::istringstream in("first\r\nsecond\n\nlast");
    EXPECT_EQ(readInputLine(in), "first");
    EXPECT_EQ(readInputLine(in), "second");
    // An empty line gives an empty string, and only the end of input gives nullopt, so a caller
    // can loop until nullopt without stopping at blank lines.
    EXPECT_EQ(readInputLine(in), "");
    EXPECT_EQ(readInputLine(in), "last");
    EXPECT_EQ(readInputLine(in), std::nullopt);
}

// Counts handler runs, which tells a call refused beforehand from one that ran and failed.
struct Tool
{
    int runs = 0;
};

TEST(CommandLine, CountsArgumentsAndTurnsFailuresIntoExitCodes)
{
    CommandTable<Tool> table;
    // The two closing numbers are the least and the most arguments allowed; "any" leaves them out
    // and accepts none as well as four.
    table.add({"pair",
               "pair A B",
               [](Tool& tool, std::span<const std::string>) { return ++tool.runs, kExitOk; },
               2,
               2});
    table.add({"any", "any [X...]", [](Tool& tool, std::span<const std::string> args) {
                   ++tool.runs;
                   // The count rises before the throw, so the failing case expects one run
                   // together with kExitFailure.
                   if (!args.empty() && args[0] == "throw")
                       throw std::runtime_error("the store is locked");
                   return kExitOk;
               }});
    ASSERT_EQ(table.find("missing"), nullptr);
    // find() gives null for an unknown name, so this is asserted before the loop dereferences its
    // result.
    ASSERT_NE(table.find("pair"), nullptr);

    struct Case
    {
        const char* command;
        std::vector<std::string> args;
        int exitCode;
        int runs;
        std::string err;
    };

    const std::string usage = "tool: " + std::string("használat: ") + "pair A B\n";
    const Case cases[] = {
        {"pair", {"a", "b"}, kExitOk, 1, ""},
        {"pair", {"a"}, kExitUsage, 0, usage},
        {"pair", {"a", "b", "c"}, kExitUsage, 0, usage},
        {"any", {}, kExitOk, 1, ""},
        {"any", {"1", "2", "3", "4"}, kExitOk, 1, ""},
        {"any", {"throw"}, kExitFailure, 1, "tool: the store is locked\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new tool and stream for each case keep counts and messages from carrying over.
        Tool tool;
        std::ostringstream err;
        EXPECT_EQ(runCommand(*table.find(c.command), tool, c.args, err, "tool"), c.exitCode);
        EXPECT_EQ(tool.runs, c.runs);
        EXPECT_EQ(err.str(), c.err);
    }
}

} // namespace
} // namespace fiscora
