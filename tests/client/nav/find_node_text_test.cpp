/*
 * Pins down how FindNodeText picks one element's text out of a reply, and how parseReplyDocument
 * refuses text that is not XML. The table parses small replies and searches each from its root
 * element; the other tests cover matches that raise NavXmlError and a very deep tree. The search
 * goes depth first in document order and carries on past matches whose text is empty or blank.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "client/nav/reply_reader.h"

namespace fiscora::client::nav {
namespace {

TEST(NavFindNodeText, Table)
{
    const struct
    {
        const char* xml;
        const char* name;
        const char* expected;
    } cases[] = {
        {"<r><result><funcCode>OK</funcCode></result></r>", "funcCode", "OK"},
        {"<r><FUNCCODE>ok</FUNCCODE></r>", "funccode", "ok"}, // ASCII case ignored
        {"<r><ns2:funcCode xmlns:ns2='u'>OK</ns2:funcCode></r>",
         "funcCode",
         ""}, // prefix is part of the name
        {"<r><ns2:funcCode xmlns:ns2='u'>OK</ns2:funcCode></r>", "NS2:FUNCCODE", "OK"},
        {"<r><message/><a><message></message></a><b><message>second</message></b></r>", "message", "second"},
        {"<r><a><b><c><message>deep</message></c></b></a><message>later</message></r>", "message", "deep"},
        {"<r><x><message>first</message></x><message>top</message></r>",
         "message",
         "first"}, // document order
        {"<message>root itself</message>", "message", "root itself"},
        {"<r><message><![CDATA[a <b> c]]></message></r>", "message", "a <b> c"},
        {"<r><message>a &amp; b</message></r>", "message", "a & b"},
        {"<r><other>x</other></r>", "message", ""},
        {"<r><message>  </message><message>x</message></r>", "message", "x"}, // blank text is no text
    };

    for (const auto& c : cases) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(c.xml)) << c.xml;
        EXPECT_EQ(FindNodeText(document.document_element(), c.name), c.expected) << c.xml;
    }
}

TEST(NavFindNodeText, MatchWithElementChildrenRaises)
{
    pugi::xml_document document;
    // The call has to raise here, because an empty string already means that no match had any
    // text. load_string discards the tree before it, so one document serves both replies.
    ASSERT_TRUE(document.load_string("<r><message><inner>x</inner></message></r>"));
    EXPECT_THROW(FindNodeText(document.document_element(), "message"), NavXmlError);
    // The children of a match are not searched, so a later match never gets a chance either.
    ASSERT_TRUE(document.load_string("<r><message>text<b/>more</message></r>"));
    EXPECT_THROW(FindNodeText(document.document_element(), "message"), NavXmlError);
}

TEST(NavFindNodeText, DeeplyNestedReplyDoesNotExhaustTheStack)
{
    // Builds 200,000 nested elements with the only match at the bottom. A search that called
    // itself once per level would need as many stack frames, so the walk must not recurse.
    std::string xml;
    for (int i = 0; i < 200000; ++i)
        xml += "<a>";
    xml += "<funcCode>OK</funcCode>";
    for (int i = 0; i < 200000; ++i)
        xml += "</a>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    EXPECT_EQ(FindNodeText(document.document_element(), "funcCode"), "OK");
}

TEST(NavFindNodeText, ParseReplyRaisesOnBadXml)
{
    pugi::xml_document document;
    // Mismatched tags and text without a root element both raise, while a declaration before an
    // empty root passes.
    EXPECT_THROW(parseReplyDocument("<r><unclosed></r>", document), NavXmlError);
    EXPECT_THROW(parseReplyDocument("just text", document), NavXmlError);
    EXPECT_NO_THROW(parseReplyDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>", document));
}

} // namespace
} // namespace fiscora::client::nav
