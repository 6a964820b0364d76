// Intake of a drop-folder document: the name rules, the XML parse and node lookup, the rewrite
// with CR LF line ends, and the Windows-1250 codec the status table and the window use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/pipeline/intake.h"
#include "common/text_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace fiscora;
using namespace fiscora::client::pipeline;

bool endsEveryLineWithCrLf(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return text.empty() || text.ends_with("\r\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const std::string fileName(input.text());
    const std::string_view content = input.rest();

    const std::string rewritten = withCrLfLineEnds(content);
    FUZZ_CHECK(endsEveryLineWithCrLf(rewritten));
    FUZZ_CHECK(withCrLfLineEnds(rewritten) == rewritten);

    isDropDocumentName(fileName);
    const auto letter = commandLetter(fileName);
    for (const char command : {letter.value_or('C'), 'A'}) {
        const auto document = readDropDocument(fileName, command, content);
        if (!document)
            continue;
        FUZZ_CHECK(endsEveryLineWithCrLf(document->text));
        // The stored text is the document itself: read again, it names the same invoice.
        const auto again = readDropDocument(fileName, command, document->text);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->taxNumber == document->taxNumber);
        FUZZ_CHECK(again->invoiceNumber == document->invoiceNumber);
        FUZZ_CHECK(again->text == document->text);
    }

    // Every Windows-1250 byte comes back as one byte (an undefined one as '?').
    const std::string back = utf8ToCp1250(cp1250ToUtf8(content));
    FUZZ_CHECK(back.size() == content.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        FUZZ_CHECK(back[i] == content[i] || back[i] == '?');
    FUZZ_CHECK(utf8ToCp1250(content).size() <= content.size());
    const std::string_view cut = truncateUtf8(content, content.size() / 2);
    FUZZ_CHECK(cut.size() <= content.size() / 2 && content.starts_with(cut));
    return 0;
}
