/*
 * Pins down how the text of one named element is read from an XML document. The first element of
 * that name in document order decides, at any depth and whatever its prefix; if it has no usable
 * text, a later one is not tried. A document type declaration or malformed XML gives nothing at
 * all.
 */
#include "discovery/xml_text.hpp"

#include <gtest/gtest.h>

namespace {

using tolven::discovery::read_xml_element_text;

struct Case {
    const char* xml;
    const char* name;
    const char* text;  // nullptr: nothing
};

// Text counts only from the start of the element up to its first child that is not text: "x<b/>y"
// gives "x", and a leading comment gives nothing. CDATA and entities join in, then blanks are
// trimmed, including Unicode ones.
const Case kCases[] = {
    {"<root><a> x </a></root>", "a", "x"},
    {"<root><p:a xmlns:p=\"u\">x</p:a></root>", "a", "x"},
    {"<root><a>x</a><a>y</a></root>", "a", "x"},
    {"<root><a/><a>y</a></root>", "a", nullptr},
    {"<root><a>   </a><a>y</a></root>", "a", nullptr},
    {"<root><a><b>x</b></a></root>", "a", nullptr},
    {"<root><a><!-- c -->x</a></root>", "a", nullptr},
    {"<root><a><?pi x?>x</a></root>", "a", nullptr},
    {"<root><a><![CDATA[ x ]]></a></root>", "a", "x"},
    {"<root><a>x<![CDATA[y]]>z</a></root>", "a", "xyz"},
    {"<root><a>x<b/>y</a></root>", "a", "x"},
    {"<root><a>&lt;&#65;&#x42;&amp;</a></root>", "a", "<AB&"},
    {"<root><a>\xc2\xa0x\xe2\x80\x83</a></root>", "a", "x"},
    {"<root><outer><a>deep</a></outer><a>later</a></root>", "a", "deep"},
    {"<root><A>x</A></root>", "a", nullptr},
    {"<a>self</a>", "a", "self"},
    {"<root><a>x</a></root>", "b", nullptr},
    {"<!DOCTYPE root><root><a>x</a></root>", "a", nullptr},
    {"<?xml version=\"1.0\"?>\n<!DOCTYPE root SYSTEM \"http://127.0.0.1/x.dtd\">\n<root><a>x</a></root>", "a", nullptr},
    {"<root><a>x</a>", "a", nullptr},
    {"<root><a>x</b></root>", "a", nullptr},
    {"<root/><other/>", "root", nullptr},
    {"text<root/>", "root", nullptr},
    {"", "a", nullptr},
    {"not xml", "a", nullptr},
};

TEST(ReadXmlElementText, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.xml) + " / " + c.name);
        const auto got = read_xml_element_text(c.xml, c.name);
        if (c.text) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.text);
        } else {
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
}

// With 20000 open elements, a reader that called itself per level could run out of stack.
TEST(ReadXmlElementText, DeepNestingIsWalkedWithoutRecursion) {
    std::string xml;
    for (int i = 0; i < 20000; ++i) xml += "<n>";
    xml += "<a>deep</a>";
    for (int i = 0; i < 20000; ++i) xml += "</n>";
    const auto got = read_xml_element_text(xml, "a");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "deep");
}

}  // namespace
