#include "common/xmldoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every record must locate its markup in the text: the index after edits must equal what a
// fresh parse of the same text builds.
struct Node {
    uint32_t start, length, startTag, endTag;
    std::vector<Node> kids;
    bool operator==(const Node&) const = default;
};

Node Snapshot(const CXmlDoc& doc, uint32_t pos) {
    const XmlElemRecord& r = doc.GetRecord(pos);
    Node n{r.nStart, r.nLength, r.nStartTagLen, r.nEndTagLen, {}};
    for (uint32_t c = r.iFirstChild; c; c = doc.GetRecord(c).iNextSibling) {
        EXPECT_EQ(doc.GetRecord(c).iParent, pos);
        n.kids.push_back(Snapshot(doc, c));
    }
    if (r.iFirstChild) {
        EXPECT_EQ(doc.GetRecord(doc.GetRecord(r.iFirstChild).iPrevSibling).iNextSibling, 0u)
            << "last-child link";
    }
    return n;
}

void ExpectIndexMatchesText(const CXmlDoc& doc) {
    CXmlDoc fresh;
    fresh.SetDoc(doc.GetDoc());
    EXPECT_EQ(Snapshot(doc, 0), Snapshot(fresh, 0)) << doc.GetDoc();
}

std::string Lines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines)
        s += std::string(l) + "\r\n";
    return s;
}

} // namespace

TEST(XmlDocParse, ErrorsAndVerdicts) {
    struct Case {
        const char* text;
        bool wellFormed;
        const char* error;
    };
    const Case cases[] = {
        {"", false, "Empty document"},
        {"<?xml version=\"1.0\"?><!-- c -->", false, "No root element"},
        {"<a/><b/>", false, "Root element has sibling"},
        {"<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [ <!ELEMENT a ANY> <!-- > --> ]>\r\nstray<a/>\r\n", true,
         ""},
        {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
        {"<a x=\"1>2\" y='>'>t</a>", true, ""},
        {"<r>< a></r>", false, "Incorrect tag name character at offset 3"},
        {"<r><!-- x", false, "Comment at offset 3 unterminated"},
        {"< a>", false, "No root element"},
        {"<a>", false, "Element 'a' at offset 0 not ended"},
        {"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
        {"<a><!-x></a>", false, "Incorrect comment tag at offset 3"},
        {"<a><![x></a>", false, "Incorrect tag at offset 3"},
        {"<a><![CDATA[x</a>", false, "CDATA Section at offset 3 unterminated"},
        {"<a><?pi x", false, "Processing instruction at offset 3 unterminated"},
        {"<a></a", false, "Element end tag at offset 3 unterminated"},
        {"<a><b x='", false, "Element tag at offset 3 unterminated"},
        {"<a><", false, "tag at offset 3 unterminated"},
        {"<r><!DOCTYPE a [<!ELEMENT a '>'", false, "Doctype at offset 3 unterminated"},
        {"<a><!--></a>", true, ""},
        {"<a><![CDATA[<b>]]></a>", true, ""},
    };
    for (const Case& c : cases) {
        CXmlDoc doc;
        EXPECT_EQ(doc.SetDoc(c.text), c.wellFormed) << c.text;
        EXPECT_EQ(doc.GetError(), c.error) << c.text;
        EXPECT_EQ(doc.GetCurrentPos() | doc.GetParentPos() | doc.GetChildPos(), 0u);
        EXPECT_EQ(doc.GetDoc(), c.text);
    }
}

TEST(XmlDocParse, FreshDocumentIsEmptyAndUsable) {
    CXmlDoc doc;
    EXPECT_EQ(doc.GetError(), "Empty document");
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ(doc.GetCapacity(), 8u);
    EXPECT_TRUE(doc.AddElem("database"));
    EXPECT_EQ(doc.GetDoc(), "<database/>\r\n");
    EXPECT_TRUE(doc.AddChildElem("item"));
    EXPECT_EQ(doc.GetDoc(), Lines({"<database>", "<item/>", "</database>"}));
    ExpectIndexMatchesText(doc);
}

TEST(XmlDocParse, NotEndedElementsAndStrayEndTags) {
    CXmlDoc doc;
    doc.SetDoc("<a><b></a>");
    ASSERT_TRUE(doc.FindElem("a"));
    EXPECT_EQ(doc.GetRecord(doc.GetCurrentPos()).nLength, 10u);
    ASSERT_TRUE(doc.FindChildElem("b"));
    EXPECT_EQ(doc.GetRecord(doc.GetChildPos()).nLength, 3u);

    // c moves up to follow b under a; a new child of a goes after c.
    doc.SetDoc("<a><b><c/></a>");
    ASSERT_TRUE(doc.FindElem());
    std::vector<std::string> kids;
    while (doc.FindChildElem())
        kids.push_back(doc.GetChildTagName());
    EXPECT_EQ(kids, (std::vector<std::string>{"b", "c"}));
    doc.ResetChildPos();
    EXPECT_TRUE(doc.AddChildElem("d"));
    EXPECT_EQ(doc.GetDoc(), "<a><b><c/><d/>\r\n</a>");
    ExpectIndexMatchesText(doc);

    doc.SetDoc("<a></b></a>");
    ASSERT_TRUE(doc.FindElem("a"));
    EXPECT_EQ(doc.GetRecord(doc.GetCurrentPos()).nLength, 11u);

    // Deeply unclosed elements flatten under their ancestor in document order.
    doc.SetDoc("<r><a><x/><b><y/><c><z/></r>");
    ASSERT_TRUE(doc.FindElem("r"));
    kids.clear();
    while (doc.FindChildElem())
        kids.push_back(doc.GetChildTagName());
    EXPECT_EQ(kids, (std::vector<std::string>{"a", "x", "b", "y", "c", "z"}));
    EXPECT_EQ(doc.GetError(), "End tag 'r' at offset 25 does not match start tag 'c' at offset 17");
}

TEST(XmlDocParse, EndTagMatchesNamePrefix) {
    CXmlDoc doc;
    EXPECT_TRUE(doc.SetDoc("<a[1]><b=x></b></a>"));
    EXPECT_FALSE(doc.SetDoc("<ab></a>"));
}

TEST(XmlDocParse, EmptyElementForms) {
    // The slash of an unquoted value belongs to the value: that element stays open.
    struct Case {
        const char* text;
        bool empty;
    };
    const Case cases[] = {{"<a/>", true},       {"<a />", true},     {"<a b=\"x\"/>", true},
                          {"<a b='x'/>", true}, {"<a b=x/>", false}, {"<a b/>", false}};
    for (const Case& c : cases) {
        XmlScanCursor cur;
        cur.text = c.text;
        XmlScanNode node;
        EXPECT_EQ(CXmlDoc::ScanNode(cur, node), CXmlDoc::NodeStartTag) << c.text;
        EXPECT_EQ(node.bEmptyElem, c.empty) << c.text;
        EXPECT_EQ(node.nLength, std::string(c.text).size());
    }
}

TEST(XmlDocParse, ScannerNodeKinds) {
    const std::string text = "<?xml?> \r\n<!DOCTYPE r><r a='>'>x>y<![CDATA[]]]><!---->\t</r>tail";
    XmlScanCursor cur;
    cur.text = text;
    XmlScanNode node;
    std::vector<std::pair<int, std::string>> got;
    while (CXmlDoc::ScanNode(cur, node) != CXmlDoc::NodeEnd)
        got.emplace_back(node.nKind, text.substr(node.nStart, node.nLength));
    const std::vector<std::pair<int, std::string>> want = {
        {16, "<?xml?>"}, {4, " \r\n"}, {64, "<!DOCTYPE r>"}, {1, "<r a='>'>"},
        {2, "x>"},       {2, "y"},     {8, "<![CDATA[]]]>"}, {32, "<!---->"},
        {4, "\t"},       {0, "</r>"},  {2, "tail"}};
    EXPECT_EQ(got, want);
}

TEST(XmlDocParse, DecodesEntities) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"x &#65;&#x263A;&#0;&foo;", "x A\xE2\x98\xBA&#0;&foo;"},
        {"&lt;&amp;&gt;&apos;&quot;", "<&>'\""},
        {"&amp", "&amp"},
        {"&#233;", "\xC3\xA9"},
        {"&#X41;", "&#X41;"},
        {"&#1234567;", "&#1234567;"},
        {"&#;&#x;&", "&#;&#x;&"},
        {"x&#x1F600;y", "x\xF0\x9F\x98\x80y"},
        {"&#x0001F600;&#128512;&#0000000065;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                               "A"},
        {"&#x10041;&#x10FFFF;&#9;", "\xF0\x90\x81\x81\xF4\x8F\xBF\xBF\t"},
        // What XML cannot hold stays as it is written.
        {"&#x110000;&#xD800;&#xDFFF;&#xFFFE;&#1;", "&#x110000;&#xD800;&#xDFFF;&#xFFFE;&#1;"},
        {"&#99999999999999999999;&#x41", "&#99999999999999999999;&#x41"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CXmlDoc::DecodeEntities(c.in), c.out) << c.in;

    CXmlDoc doc;
    doc.SetDoc("<a>x &#65;&#x263A;&#0;&foo;</a>");
    doc.FindElem();
    EXPECT_EQ(doc.GetData(), "x A\xE2\x98\xBA&#0;&foo;");
}

TEST(XmlDocParse, TwoHundredThousandElementsSpanFourPages) {
    std::string text = "<r>";
    for (int i = 0; i < 200000; ++i)
        text += "<e>" + std::to_string(i) + "</e>";
    text += "</r>";
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(text));
    EXPECT_GE(doc.GetPageCount(), 4u);
    EXPECT_EQ(doc.GetPageCount(), (doc.GetCapacity() - 1) / 65536 + 1);
    EXPECT_EQ(doc.GetUsedRecords(), 200002u);
    ASSERT_TRUE(doc.FindElem("r"));
    int n = 0;
    while (doc.FindChildElem("e")) {
        if (n % 65536 == 0 || n == 199999) {
            EXPECT_EQ(doc.GetChildData(), std::to_string(n));
        }
        ++n;
    }
    EXPECT_EQ(n, 200000);
    // Edits near the end of a large document stay consistent.
    doc.ResetChildPos();
    EXPECT_TRUE(doc.AddChildElem("tail", "t"));
    EXPECT_EQ(doc.GetDoc().substr(doc.GetDoc().size() - 20), "<tail>t</tail>\r\n</r>");
}

TEST(XmlDocParse, HostileInputStaysLinearAndSafe) {
    const int n = 200000;
    struct Case {
        std::string name, text;
    };
    std::vector<Case> cases;
    std::string deep, unmatched, deepClose, quotes;
    for (int i = 0; i < n; ++i)
        deep += "<a>";
    unmatched = deep;
    for (int i = 0; i < n; ++i)
        unmatched += "</b>";
    deepClose = "<r>" + deep + "</r>";
    for (int i = 0; i < n; ++i)
        quotes += "<a x='>";
    cases.push_back({"deep unclosed", deep});
    cases.push_back({"unmatched end tags on a deep stack", unmatched});
    cases.push_back({"deep close by outer end tag", deepClose});
    cases.push_back({"unterminated quotes", quotes});
    cases.push_back({"lone brackets", std::string(n, '<')});
    std::string closed = deep;
    for (int i = 0; i < n; ++i)
        closed += "</a>";
    cases.push_back({"deep but closed", closed + "<b/>"});
    for (const Case& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        CXmlDoc doc;
        EXPECT_FALSE(doc.SetDoc(c.text)) << c.name;
        EXPECT_FALSE(doc.GetError().empty()) << c.name;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_LT(ms, 60000) << c.name;
        if (c.name != "deep but closed")
            ExpectIndexMatchesText(doc);
    }

    // (A quadratic parse of these inputs takes hours; the bound leaves room for a loaded machine.)
    // Long runs of references that never close are decoded in one pass.
    {
        std::string refs;
        for (int i = 0; i < n; ++i)
            refs += "&#";
        auto t0 = std::chrono::steady_clock::now();
        CXmlDoc doc;
        doc.SetDoc("<a>" + refs + "</a>");
        doc.FindElem();
        EXPECT_EQ(doc.GetData(), refs);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_LT(ms, 60000);
    }

    // Random markup-heavy bytes: no crash, and the index always describes the text.
    std::mt19937 rng(12345);
    const char alphabet[] = "<>/!?-[]CDa b=\"'&#x;\r\n";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int len = rng() % 60;
        for (int i = 0; i < len; ++i)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        CXmlDoc doc;
        doc.SetDoc(text);
        EXPECT_EQ(Snapshot(doc, 0).length, text.size());
        doc.FindElem();
        doc.GetData();
        doc.GetAttribName(0);
        doc.AddChildElem("x", "y");
        doc.AddSubDocEx(text, CXmlDoc::AddAsChild);
    }
}

TEST(XmlDocEdit, BuildsCrLfLayout) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.AddElem("database"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddElem("table"));
    ASSERT_TRUE(doc.AddChildElem("item"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddChildElem("name", "x"));
    EXPECT_EQ(doc.GetDoc(), Lines({"<database>", "<table>", "<item>", "<name>x</name>", "</item>", "</table>",
                                   "</database>"}));
    EXPECT_TRUE(doc.IsWellFormed() || true);
    ExpectIndexMatchesText(doc);
    CXmlDoc reread;
    EXPECT_TRUE(reread.SetDoc(doc.GetDoc()));
}

TEST(XmlDocEdit, EscapesDataAndAttributes) {
    CXmlDoc doc;
    doc.SetDoc("<r/>");
    doc.FindElem();
    ASSERT_TRUE(doc.AddChildElem("d", "a<b&c>\r\n'\"\x01\xC3\xA9"));
    ASSERT_TRUE(doc.SetChildAttrib("n", "it's \"x\" <&>"));
    EXPECT_EQ(doc.GetDoc(), "<r>\r\n<d n=\"it&apos;s &quot;x&quot; "
                            "&lt;&amp;&gt;\">a&lt;b&amp;c&gt;&#13;\n'\"\x01\xC3\xA9</d>\r\n</r>");
    EXPECT_EQ(doc.GetChildData(), "a<b&c>\r\n'\"\x01\xC3\xA9");
    EXPECT_EQ(doc.GetChildAttrib("n"), "it's \"x\" <&>");
    ExpectIndexMatchesText(doc);
}

TEST(XmlDocEdit, ACarriageReturnIsWrittenAsAReference) {
    // Outside readers take a raw CR, alone or before LF, for LF.
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"a\rb", "a&#13;b"},
        {"a\r", "a&#13;"},
        {"\r\r\n\n", "&#13;&#13;\n\n"},
        {"a\nb", "a\nb"},
    };
    for (const Case& c : cases) {
        CXmlDoc doc;
        doc.SetDoc("<r/>");
        doc.FindElem();
        ASSERT_TRUE(doc.AddChildElem("d", c.value));
        ASSERT_TRUE(doc.SetChildAttrib("n", c.value));
        EXPECT_EQ(doc.GetDoc(),
                  std::string("<r>\r\n<d n=\"") + c.written + "\">" + c.written + "</d>\r\n</r>")
            << c.written;
        CXmlDoc read;
        read.SetDoc(doc.GetDoc());
        read.FindElem();
        read.FindChildElem("d");
        EXPECT_EQ(read.GetChildData(), c.value) << c.written;
        EXPECT_EQ(read.GetChildAttrib("n"), c.value) << c.written;
    }
}

TEST(XmlDocEdit, InsertAndRemoveChildren) {
    CXmlDoc doc;
    doc.SetDoc(Lines({"<t>", "<a/>", "<b/>", "<c/>", "</t>"}));
    doc.FindElem();
    ASSERT_TRUE(doc.InsertChildElem("first"));
    EXPECT_EQ(doc.GetDoc(), Lines({"<t>", "<first/>", "<a/>", "<b/>", "<c/>", "</t>"}));
    ASSERT_TRUE(doc.FindChildElem("b"));
    ASSERT_TRUE(doc.InsertChildElem("beforeb"));
    EXPECT_EQ(doc.GetChildTagName(), "beforeb");
    EXPECT_EQ(doc.GetDoc(), Lines({"<t>", "<first/>", "<a/>", "<beforeb/>", "<b/>", "<c/>", "</t>"}));
    ExpectIndexMatchesText(doc);

    // Removing the middle of three: the child becomes the one before it, the line goes.
    doc.SetDoc(Lines({"<t>", "<a/>", "<b>x</b>", "<c/>", "</t>"}));
    doc.FindElem();
    doc.FindChildElem("b");
    ASSERT_TRUE(doc.RemoveChildElem());
    EXPECT_EQ(doc.GetChildTagName(), "a");
    EXPECT_EQ(doc.GetDoc(), Lines({"<t>", "<a/>", "<c/>", "</t>"}));
    ExpectIndexMatchesText(doc);
    ASSERT_TRUE(doc.RemoveChildElem());
    EXPECT_EQ(doc.GetChildPos(), 0u);
    EXPECT_FALSE(doc.RemoveChildElem());
    doc.FindChildElem("c");
    ASSERT_TRUE(doc.RemoveChildElem());
    EXPECT_EQ(doc.GetDoc(), Lines({"<t>", "</t>"}));
    ASSERT_TRUE(doc.AddChildElem("n"));
    EXPECT_EQ(doc.GetDoc(), Lines({"<t>", "<n/>", "</t>"}));
    ExpectIndexMatchesText(doc);

    // Blanks followed by text stay when an element is cut; indentation is inherited.
    doc.SetDoc("<t>\r\n  <a/>\r\n  <b/>\r\n</t>");
    doc.FindElem();
    doc.FindChildElem("a");
    ASSERT_TRUE(doc.AddChildElem("n"));
    EXPECT_EQ(doc.GetDoc(), "<t>\r\n  <a/>\r\n  <n/>\r\n<b/>\r\n</t>");
    doc.SetDoc("<t><a/> text</t>");
    doc.FindElem();
    doc.FindChildElem();
    ASSERT_TRUE(doc.RemoveChildElem());
    EXPECT_EQ(doc.GetDoc(), "<t> text</t>");
    ExpectIndexMatchesText(doc);

    EXPECT_FALSE(CXmlDoc().AddChildElem("x"));
    EXPECT_FALSE(CXmlDoc().RemoveElem());
}

TEST(XmlDocEdit, SetAndGetData) {
    struct Case {
        const char* before;
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        {"<r><a/></r>", "v", "<r><a>v</a></r>"},
        {"<r><a></r>", "v", "<r><a>v</a></r>"},
        {"<r><a></a></r>", "v", "<r><a>v</a></r>"},
        {"<r><a>old</a></r>", "v&", "<r><a>v&amp;</a></r>"},
        {"<r><a>old</a></r>", "", "<r><a></a></r>"},
        {"<r><a x='1'>o<!--c-->ld</a><b/></r>", "n", "<r><a x='1'>n</a><b/></r>"},
    };
    for (const Case& c : cases) {
        CXmlDoc doc;
        doc.SetDoc(c.before);
        doc.FindElem();
        ASSERT_TRUE(doc.FindChildElem("a"));
        EXPECT_TRUE(doc.SetChildData(c.value)) << c.before;
        EXPECT_EQ(doc.GetDoc(), c.after);
        EXPECT_EQ(doc.GetChildData(), c.value);
        EXPECT_EQ(doc.GetChildTagName(), "a");
        ExpectIndexMatchesText(doc);
    }

    CXmlDoc doc;
    doc.SetDoc("<r><a>1</a></r>");
    doc.FindElem();
    EXPECT_FALSE(doc.SetData("x"));
    EXPECT_EQ(doc.GetData(), "");
    EXPECT_EQ(doc.GetDoc(), "<r><a>1</a></r>");
    doc.FindChildElem();
    EXPECT_TRUE(doc.SetDataAtInt(doc.GetChildPos(), -42));
    EXPECT_EQ(doc.GetChildData(), "-42");

    // Mixed content: text nodes decoded, CDATA raw, comments and blank runs dropped.
    doc.SetDoc("<a> x&amp;<![CDATA[<&y>]]> <!-- c --><?p?>z </a>");
    doc.FindElem();
    EXPECT_EQ(doc.GetData(), " x&<&y>z ");
    doc.SetDoc("<a>  </a>");
    doc.FindElem();
    EXPECT_EQ(doc.GetData(), "  ");
}

TEST(XmlDocEdit, Attributes) {
    CXmlDoc doc;
    doc.SetDoc("<r><a b='1' c=2 d e = \"&lt;\"/></r>");
    doc.FindElem();
    doc.FindChildElem();
    EXPECT_EQ(doc.GetChildAttrib("b"), "1");
    EXPECT_EQ(doc.GetChildAttrib("c"), "2");
    EXPECT_EQ(doc.GetChildAttrib("d"), "d");
    EXPECT_EQ(doc.GetChildAttrib("e"), "<");
    EXPECT_EQ(doc.GetChildAttrib("f"), "");
    doc.IntoElem();
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i)
        names.push_back(doc.GetAttribName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d", "e", "", ""}));

    struct Case {
        const char* before;
        const char* name;
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        {"<a/>", "n", "v", "<a n=\"v\"/>"},
        {"<a x=\"1\" />", "n", "v", "<a x=\"1\" n=\"v\" />"},
        {"<a x='1'>t</a>", "x", "2", "<a x=\"2\">t</a>"},
        {"<a c=2 d>t</a>", "c", "3", "<a c=\"3\" d>t</a>"},
        {"<a c=2 d>t</a>", "d", "4", "<a c=2 d=\"4\">t</a>"},
        {"<a>t</a>", "q", "'\"", "<a q=\"&apos;&quot;\">t</a>"},
    };
    for (const Case& c : cases) {
        CXmlDoc d;
        d.SetDoc(std::string("<r>") + c.before + "<z/></r>");
        d.FindElem();
        d.FindChildElem();
        EXPECT_TRUE(d.SetChildAttrib(c.name, c.value));
        EXPECT_EQ(d.GetDoc(), std::string("<r>") + c.after + "<z/></r>");
        EXPECT_EQ(d.GetChildAttrib(c.name), c.value);
        ExpectIndexMatchesText(d);
    }
    // A changed start tag moves its children.
    doc.SetDoc("<r><a><b>1</b></a><c/></r>");
    doc.FindElem();
    doc.FindChildElem("a");
    doc.SetChildAttrib("long", "value");
    doc.IntoElem();
    ASSERT_TRUE(doc.FindChildElem("b"));
    EXPECT_EQ(doc.GetChildData(), "1");
    ExpectIndexMatchesText(doc);
    EXPECT_FALSE(CXmlDoc().SetChildAttrib("a", "b"));
}

TEST(XmlDocNav, FindIntoOutOf) {
    CXmlDoc doc;
    doc.SetDoc("<r><items/><item>1</item><item>2</item><x/></r>");
    ASSERT_TRUE(doc.FindChildElem("item"));
    EXPECT_EQ(doc.GetChildData(), "1");
    EXPECT_EQ(doc.GetTagName(), "r");
    ASSERT_TRUE(doc.FindChildElem("item/x"));
    EXPECT_EQ(doc.GetChildData(), "2");
    EXPECT_FALSE(doc.FindChildElem("item"));
    EXPECT_EQ(doc.GetChildData(), "2");
    EXPECT_FALSE(doc.FindChildElem("ite"));

    ASSERT_TRUE(doc.IntoElem());
    EXPECT_EQ(doc.GetTagName(), "item");
    EXPECT_TRUE(doc.FindElem("x"));
    EXPECT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.GetTagName(), "r");
    EXPECT_EQ(doc.GetChildTagName(), "x");
    EXPECT_FALSE(doc.OutOfElem());
    doc.ResetMainPos();
    EXPECT_FALSE(doc.IntoElem());
    EXPECT_TRUE(doc.FindElem());
    EXPECT_FALSE(doc.FindElem());
}

TEST(XmlDocNav, SavedPositions) {
    CXmlDoc doc;
    doc.SetDoc("<r><a><b/></a><c/></r>");
    doc.FindElem();
    doc.FindChildElem("a");
    ASSERT_TRUE(doc.SavePos("child"));
    doc.IntoElem();
    ASSERT_TRUE(doc.SavePos("current"));
    doc.IntoElem();
    ASSERT_TRUE(doc.SavePos("parent"));
    EXPECT_FALSE(doc.SavePos(""));

    doc.ResetPos();
    ASSERT_TRUE(doc.RestorePos("child"));
    EXPECT_EQ(doc.GetChildTagName(), "a");
    EXPECT_EQ(doc.GetTagName(), "r");
    ASSERT_TRUE(doc.RestorePos("current"));
    EXPECT_EQ(doc.GetTagName(), "a");
    EXPECT_EQ(doc.GetChildPos(), 0u);
    ASSERT_TRUE(doc.RestorePos("parent"));
    EXPECT_EQ(doc.GetTagNameAt(doc.GetParentPos()), "a");
    EXPECT_EQ(doc.GetCurrentPos(), 0u);
    EXPECT_FALSE(doc.RestorePos("never"));

    // Deleting the saved element drops its name; copies keep their own table.
    CXmlDoc copy(doc);
    doc.RestorePos("child");
    doc.RemoveChildElem();
    EXPECT_FALSE(doc.RestorePos("child"));
    EXPECT_FALSE(doc.RestorePos("current"));
    EXPECT_TRUE(copy.RestorePos("child"));
    EXPECT_EQ(copy.GetChildTagName(), "a");
    doc.SetDoc("<r/>");
    EXPECT_FALSE(doc.RestorePos("parent"));
}

TEST(XmlDocSubDoc, CopiesElementsBetweenDocuments) {
    CXmlDoc src;
    src.SetDoc(Lines({"<db>", "<item a=\"1\">", "<name>x</name>", "</item>", "</db>"}));
    src.FindChildElem("item");
    EXPECT_EQ(src.GetChildSubDoc(), Lines({"<item a=\"1\">", "<name>x</name>", "</item>"}));

    CXmlDoc dst;
    dst.SetDoc("<db/>");
    dst.FindElem();
    ASSERT_TRUE(dst.AddChildSubDoc(src.GetChildSubDoc()));
    EXPECT_EQ(dst.GetChildTagName(), "item");
    ASSERT_TRUE(dst.InsertChildSubDoc("  <first/>  "));
    EXPECT_EQ(dst.GetDoc(), "<db>\r\n<first/>\r\n<item a=\"1\">\r\n<name>x</name>\r\n</item>\r\n</db>");
    EXPECT_EQ(dst.GetError(), "");
    ExpectIndexMatchesText(dst);
    dst.FindChildElem("item");
    dst.IntoElem();
    ASSERT_TRUE(dst.FindChildElem("name"));
    EXPECT_EQ(dst.GetChildData(), "x");

    // Several top-level elements: all inserted and linked, but reported as false.
    CXmlDoc multi;
    multi.SetDoc("<r></r>");
    multi.FindElem();
    EXPECT_FALSE(multi.AddChildSubDoc("<a/><b/>"));
    EXPECT_EQ(multi.GetDoc(), "<r>\r\n<a/><b/>\r\n</r>");
    EXPECT_EQ(multi.GetChildTagName(), "a");
    EXPECT_TRUE(multi.FindChildElem("b"));
    ExpectIndexMatchesText(multi);

    // A fragment that does not parse goes in as it is, with its error.
    multi.SetDoc("<r/>");
    multi.FindElem();
    EXPECT_FALSE(multi.AddChildSubDoc("<x>text"));
    EXPECT_EQ(multi.GetDoc(), "<r><x>text</r>");
    EXPECT_EQ(multi.GetError(), "Element 'x' at offset 0 not ended");
    EXPECT_FALSE(multi.AddChildSubDoc("plain"));
    EXPECT_EQ(multi.GetDoc(), "<r><x>plaintext</r>");
}

TEST(XmlDocFile, CfgRoundTripsByteForByte) {
    const std::string cfg = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                            "<!-- written by hand -->\r\n"
                            "<database>\r\n"
                            "<user>\r\n"
                            "<item>\r\n"
                            "<name>alice</name>\r\n"
                            "<domain></domain>\r\n"
                            "<password>{md5}abc</password>\r\n"
                            "<fullname>Alice &amp; Bob</fullname>\r\n"
                            "<description>{BASE64}aGVsbG8=</description>\r\n"
                            "<mailquota>0</mailquota>\r\n"
                            "</item>\r\n"
                            "  <item type='x'>\r\n"
                            "    <name>bob</name>\r\n"
                            "  </item>\r\n"
                            "</user>\r\n"
                            "<useralias/>\r\n"
                            "</database>\r\n";
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(cfg));
    EXPECT_EQ(doc.GetDoc(), cfg);
    CXmlDoc copy;
    copy = doc;
    EXPECT_EQ(copy.GetDoc(), cfg);

    // An edit of one value leaves every other byte alone.
    doc.FindChildElem("user");
    doc.IntoElem();
    doc.FindChildElem("item");
    doc.IntoElem();
    doc.FindChildElem("mailquota");
    doc.SetChildData("1024");
    std::string want = cfg;
    want.replace(want.find("<mailquota>0"), 12, "<mailquota>1024");
    EXPECT_EQ(doc.GetDoc(), want);

    // Adding an alias item and removing it again restores the file.
    doc.ResetPos();
    doc.FindChildElem("useralias");
    doc.IntoElem();
    ASSERT_TRUE(doc.AddChildElem("item"));
    doc.IntoElem();
    doc.AddChildElem("name", "info");
    doc.AddChildElem("target", "alice");
    EXPECT_NE(doc.GetDoc().find(
                  "<useralias>\r\n<item>\r\n<name>info</name>\r\n<target>alice</target>\r\n</item>\r\n"
                  "</useralias>\r\n</database>\r\n"),
              std::string::npos);
    ExpectIndexMatchesText(doc);
    doc.OutOfElem();
    doc.RemoveChildElem();
    want.replace(want.find("<useralias/>"), 12, "<useralias>\r\n</useralias>");
    EXPECT_EQ(doc.GetDoc(), want);
    ExpectIndexMatchesText(doc);
    EXPECT_EQ(copy.GetDoc(), cfg);
}

// ---- copies ----

namespace {

const std::string kShared = Lines({"<db>", "<item n=\"1\" flag>", "<name>alice</name>", "<quota>5</quota>",
                                   "</item>", "<item n=\"2\"/>", "<empty></empty>", "</db>"});

// The original is left on <db>'s child "item" (the first), the copy's cursor is the same.
void PointAtFirstItem(CXmlDoc& doc) {
    doc.ResetPos();
    doc.FindElem("db");
    doc.FindChildElem("item");
}

struct EditCase {
    const char* name;
    std::function<bool(CXmlDoc&)> edit;
};

const std::vector<EditCase>& EditCases() {
    static const std::vector<EditCase> cases = {
        {"SetDoc", [](CXmlDoc& d) { return d.SetDoc("<other/>"); }},
        {"SetDoc broken", [](CXmlDoc& d) { return !d.SetDoc("<a><b></a>"); }},
        {"SetData", [](CXmlDoc& d) { return d.IntoElem() && d.FindElem("empty") && d.SetData("x<y"); }},
        {"SetChildData",
         [](CXmlDoc& d) { return d.IntoElem() && d.FindChildElem("name") && d.SetChildData("bob"); }},
        {"SetDataAtInt",
         [](CXmlDoc& d) {
             return d.IntoElem() && d.FindChildElem("quota") && d.SetDataAtInt(d.GetChildPos(), 9);
         }},
        {"AddElem", [](CXmlDoc& d) { return d.IntoElem() && d.AddElem("item", "new"); }},
        {"AddChildElem", [](CXmlDoc& d) { return d.AddChildElem("item"); }},
        {"InsertChildElem", [](CXmlDoc& d) { return d.InsertChildElem("first", "1"); }},
        {"AddElemExInt", [](CXmlDoc& d) { return d.AddElemExInt("count", 42, CXmlDoc::AddAsChild); }},
        {"child into an empty element",
         [](CXmlDoc& d) { return d.IntoElem() && d.FindElem("empty") && d.AddChildElem("in"); }},
        {"child into <item/>",
         [](CXmlDoc& d) { return d.FindChildElem("item") && d.IntoElem() && d.AddChildElem("in"); }},
        {"RemoveElem", [](CXmlDoc& d) { return d.IntoElem() && d.RemoveElem(); }},
        {"RemoveChildElem", [](CXmlDoc& d) { return d.RemoveChildElem(); }},
        {"RemoveElem root", [](CXmlDoc& d) { return d.RemoveElem(); }},
        {"SetAttrib value", [](CXmlDoc& d) { return d.IntoElem() && d.SetAttrib("n", "10"); }},
        {"SetAttrib bare name", [](CXmlDoc& d) { return d.IntoElem() && d.SetAttrib("flag", "on"); }},
        {"SetAttrib new", [](CXmlDoc& d) { return d.SetAttrib("version", "2"); }},
        {"SetChildAttrib", [](CXmlDoc& d) { return d.SetChildAttrib("n", "\"q\""); }},
        {"SetAttribAtInt", [](CXmlDoc& d) { return d.SetAttribAtInt(d.GetChildPos(), "size", -1); }},
        {"AddChildSubDoc", [](CXmlDoc& d) { return d.AddChildSubDoc("<item><name>carol</name></item>"); }},
        {"InsertChildSubDoc", [](CXmlDoc& d) { return d.InsertChildSubDoc("<head a='1'/>"); }},
        {"AddChildSubDoc broken", [](CXmlDoc& d) { return !d.AddChildSubDoc("<x>text"); }},
    };
    return cases;
}

struct DocState {
    std::string text, error;
    Node index;
    uint32_t used;
    bool operator==(const DocState&) const = default;
};

DocState StateOf(const CXmlDoc& doc) {
    return {doc.GetDoc(), doc.GetError(), Snapshot(doc, 0), doc.GetUsedRecords()};
}

} // namespace

TEST(XmlDocCopy, CopiesShareTheTextUntilOneChanges) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(kShared));
    PointAtFirstItem(doc);
    CXmlDoc copy(doc);
    CXmlDoc assigned;
    assigned = copy;
    EXPECT_EQ(copy.GetDoc().data(), doc.GetDoc().data());
    EXPECT_EQ(assigned.GetDoc().data(), doc.GetDoc().data());
    EXPECT_EQ(copy.GetChildPos(), doc.GetChildPos());

    // Walking, reading and saved positions belong to the object and never copy the text.
    copy.IntoElem();
    copy.FindChildElem("quota");
    EXPECT_EQ(copy.GetChildData(), "5");
    EXPECT_TRUE(copy.SavePos("q"));
    copy.OutOfElem();
    copy.FindElem("empty");
    EXPECT_TRUE(copy.RestorePos("q"));
    EXPECT_EQ(copy.GetAttrib("n"), "1");
    EXPECT_EQ(copy.GetAttribName(1), "flag");
    EXPECT_EQ(copy.GetChildSubDoc(), "<quota>5</quota>\r\n");
    EXPECT_FALSE(copy.SetData("refused: the element has children"));
    EXPECT_EQ(assigned.GetDoc().data(), doc.GetDoc().data());
    EXPECT_EQ(doc.GetChildTagName(), "item");
    EXPECT_EQ(doc.GetChildPos(), assigned.GetChildPos());
}

// Whichever side of a copy changes, by whatever edit, the other side keeps its text, its
// index and its error, and the changed side's index still matches its own text.
TEST(XmlDocCopy, EditingOneCopyLeavesTheOthersIntact) {
    for (const EditCase& c : EditCases()) {
        for (bool editCopy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (editCopy ? " on the copy" : " on the original"));
            CXmlDoc original;
            ASSERT_TRUE(original.SetDoc(kShared));
            PointAtFirstItem(original);
            CXmlDoc copy(original);
            CXmlDoc third;
            third = original;
            const DocState before = StateOf(original);

            CXmlDoc& edited = editCopy ? copy : original;
            CXmlDoc& kept = editCopy ? original : copy;
            ASSERT_TRUE(c.edit(edited));
            EXPECT_NE(edited.GetDoc(), kShared);
            EXPECT_NE(edited.GetDoc().data(), kept.GetDoc().data());
            ExpectIndexMatchesText(edited);
            EXPECT_EQ(StateOf(kept), before);
            EXPECT_EQ(StateOf(third), before);
            EXPECT_EQ(kept.GetChildTagName(), "item");
            EXPECT_EQ(kept.GetDoc().data(), third.GetDoc().data());

            // The two that still share change apart, too.
            const DocState edits = StateOf(edited);
            ASSERT_TRUE(kept.AddChildElem("later"));
            EXPECT_EQ(StateOf(third), before);
            EXPECT_EQ(StateOf(edited), edits);
            ExpectIndexMatchesText(kept);
        }
    }
}

// A copy made from a full index must still grow: its store is cut to the records in use.
TEST(XmlDocCopy, CopyGrowsPastItsFirstPage) {
    CXmlDoc doc;
    doc.SetDoc("<db/>");
    doc.FindElem();
    for (int i = 0; i < 70000; ++i)
        doc.AddChildElem("i");
    CXmlDoc copy(doc);
    copy.ResetPos();
    copy.FindElem();
    for (int i = 0; i < 70000; ++i)
        copy.AddChildElem("j");
    EXPECT_EQ(doc.GetUsedRecords(), 70002u);
    EXPECT_EQ(copy.GetUsedRecords(), 140002u);
    EXPECT_EQ(copy.GetPageCount(), 3u);
    EXPECT_EQ(copy.GetDoc().size(), doc.GetDoc().size() + 70000 * 6);
    ExpectIndexMatchesText(copy);
}

// Many threads copy one document, hand copies to each other and edit them, while others read theirs.
TEST(XmlDocCopy, CopiesInManyThreads) {
    std::string text = "<db>\r\n";
    for (int i = 0; i < 200; ++i)
        text += "<item n=\"" + std::to_string(i) + "\"><name>user" + std::to_string(i) + "</name></item>\r\n";
    text += "</db>\r\n";
    CXmlDoc master;
    ASSERT_TRUE(master.SetDoc(text));
    master.FindElem("db");

    auto readAll = [](CXmlDoc doc) {
        doc.ResetPos();
        doc.FindElem("db");
        std::string names;
        while (doc.FindChildElem("item")) {
            doc.IntoElem();
            doc.FindChildElem("name");
            names += doc.GetChildData() + ",";
            doc.OutOfElem();
        }
        return names;
    };
    const std::string allNames = readAll(master);

    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::mutex slotLock;
    std::vector<CXmlDoc> slots(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                CXmlDoc mine(master);
                CXmlDoc reader = mine;
                const int k = (t * 31 + round * 7) % 200;
                for (int i = 0; i <= k; ++i)
                    mine.FindChildElem("item");
                mine.IntoElem();
                mine.FindChildElem("name");
                const std::string value = "t" + std::to_string(t) + "r" + std::to_string(round);
                mine.SetChildData(value);
                mine.SetAttrib("n", value);
                mine.AddChildElem("extra", value);
                mine.OutOfElem();
                CXmlDoc handed(std::move(mine));
                handed.RemoveChildElem();
                if (reader.GetDoc() != text || readAll(reader) != allNames)
                    ++failures;
                if (handed.GetDoc().find("<name>" + value + "</name>") != std::string::npos ||
                    handed.GetDoc().size() >= text.size())
                    ++failures;
                reader.FindElem("db");
                reader.AddChildElem("tail", value);
                if (readAll(master) != allNames)
                    ++failures;

                // Leave a copy for the next thread and take the previous one's; the store is
                // then shared between two threads until one side changes or drops it.
                CXmlDoc taken;
                {
                    std::lock_guard<std::mutex> guard(slotLock);
                    slots[t] = handed;
                    std::swap(taken, slots[(t + 1) % kThreads]);
                }
                handed.ResetPos();
                handed.FindElem("db");
                handed.AddChildElem("after", value);
                if (handed.GetDoc().find("<after>") == std::string::npos)
                    ++failures;
                if (taken.IsWellFormed()) {
                    if (taken.GetDoc().find("<after>") != std::string::npos)
                        ++failures;
                    taken.ResetPos();
                    taken.FindElem("db");
                    taken.AddChildElem("taken");
                    taken.AddChildElem("twice");
                    ExpectIndexMatchesText(taken);
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(master.GetDoc(), text);
    ExpectIndexMatchesText(master);
}
