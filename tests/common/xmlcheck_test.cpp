#include "common/xmlcheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/configfile.h"

namespace {

TEST(XmlCheckTest, WhatOutsideReadersRefuseIsRefused) {
    struct Case {
        const char* text;
        bool wellFormed;
    } cases[] = {
        {"<a/>", true},
        {"<?xml version=\"1.0\"?>\r\n<a>\r\n<b>x &lt;&gt;&amp;&apos;&quot; &#10;&#x263A;</b>\r\n</a>\r\n",
         true},
        {"<a><!-- note --><b><![CDATA[<&>]]></b><?pi data?></a>", true},
        {"<a x=\"1\" y='&amp;2'><c d=\"\"/></a>", true},
        {"<protocol><newsection><x>deep</x></newsection></protocol>", true},
        // Entities and stray markup characters.
        {"<a>&unknown;</a>", false},
        {"<a>&nbsp;</a>", false},
        {"<a>a & b</a>", false},
        {"<a>&amp</a>", false},
        {"<a>a < b</a>", false},
        {"<a>]]></a>", false},
        {"<a>&#0;</a>", false},
        {"<a>&#x1B;</a>", false},
        {"<a>&#xFFFE;</a>", false},
        {"<a>&#xD800;</a>", false},
        {"<a>&#;</a>", false},
        {"<a>&#x110000000;</a>", false},
        {"<a>&#x4G;</a>", false},
        {"<a>&#x1F600;&#x0001F600;&#128512;</a>", true},
        // Any number of digits; the value decides.
        {"<a>&#0000000065;&#x00000000041;&#00000000000000000000013;</a>", true},
        {"<a>&#00000000000;</a>", false},
        {"<a>&#99999999999999999999;</a>", false},
        {"<a>\x01</a>", false},
        // Attributes.
        {"<a x=1/>", false},
        {"<a x/>", false},
        {"<a x=\"1\" x=\"2\"/>", false},
        {"<a x=\"<\"/>", false},
        {"<a x=\"&unknown;\"/>", false},
        {"<a x=\"1\"y=\"2\"/>", false},
        {"<a x=\"1/>", false},
        // Elements and names.
        {"<a><b></a></b>", false},
        {"<a><b></a>", false},
        {"<a></ab>", false},
        {"<a>", false},
        {"<a/><b/>", false},
        {"text<a/>", false},
        {"", false},
        {"<1a/>", false},
        {"<a:b/>", false},
        // End tags without their start tag: first, inside the root and after it.
        {"</x><a/>", false},
        {"</a>", false},
        {"</", false},
        {"<?pi x?></x><a/>", false},
        {"<a><b/></b></a>", false},
        {"<a></a></a>", false},
        {"<a/></a>", false},
        {"<a=b></a>", false},
        {"<caf\xc3\xa9/>", false},
        // Other markup.
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
        {"<a><!-- a -- b --></a>", false},
        {"<a><!-- a ---></a>", false},
        {"<a><?xml version=\"1.0\"?></a>", false},
        {"<a><![CDATA[x</a>", false},
        {"<a><!ELEMENT a></a>", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(IsWellFormedXml(c.text, &why), c.wellFormed) << c.text << ": " << why;
        EXPECT_EQ(why.empty(), c.wellFormed) << c.text;
    }
}

TEST(XmlCheckTest, EveryInstalledStorePasses) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DORVEX_SOURCE_DIR "/dist")) {
        if (entry.path().extension() != ".cfg")
            continue;
        std::string why;
        EXPECT_TRUE(IsWellFormedXml(ReadFileText(entry.path()), &why)) << entry.path() << ": " << why;
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

} // namespace
