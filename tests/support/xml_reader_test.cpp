// The tests' XML reader refuses what is not well-formed and reads what is; natively its verdict
// on every case is held to libxml2's (xmllint), so a picture that passes it opens in a browser.
#include "tests/support/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tenvora::testing_support {
namespace {

// One document and the verdict expected of it. The reader's test and the xmllint test walk the
// same table, so a new row has to hold for both.
struct Case {
  const char* name;
  const char* text;
  bool wellFormed;
};

// The texts are C strings, so no case can hold a NUL byte: it would end the text there. A \x
// escape also swallows any hex digit right after it, so a row has to follow one with another
// character, as '<' does here.
constexpr Case cases[] = {
    {"one empty element", "<svg/>", true},
    {"declaration, comment, nesting",
     "<?xml version=\"1.0\"?>\n<!-- a -->\n<a><b x='1'/><c>t</c></a>\n", true},
    {"entities", "<a t=\"&lt;&amp;&quot;\">&#233;&#x20AC;&gt;&apos;</a>", true},
    {"CDATA and ]] in text", "<a><![CDATA[<&>]]> ]] </a>", true},
    {"non-ASCII text", "<a>caf\xC3\xA9 \xF0\x9F\x8E\xB5</a>", true},
    {"no root", "", false},
    {"text only", "hello", false},
    {"two roots", "<a/><b/>", false},
    {"unclosed", "<a><b></b>", false},
    {"crossed", "<a><b></a></b>", false},
    {"end tag of another name", "<a></b>", false},
    {"unquoted attribute", "<a x=1/>", false},
    {"attribute twice", "<a x='1' x='2'/>", false},
    {"no space between attributes", "<a x='1'y='2'/>", false},
    {"'<' in an attribute", "<a x='<'/>", false},
    {"bare ampersand", "<a>fish & chips</a>", false},
    {"unknown entity", "<a>&nbsp;</a>", false},
    {"reference to a control character", "<a>&#1;</a>", false},
    {"raw control character", "<a>\x01</a>", false},
    {"invalid UTF-8", "<a>\xFF</a>", false},
    {"overlong UTF-8", "<a>\xC0\xAF</a>", false},
    {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", false},
    {"U+FFFF", "<a>\xEF\xBF\xBF</a>", false},
    {"cut UTF-8", "<a>\xE2\x82</a>", false},
    {"']]>' in text", "<a>x ]]> y</a>", false},
    {"'--' in a comment", "<a><!-- a -- b --></a>", false},
    {"declaration not at the start", " <?xml version=\"1.0\"?><a/>", false},
    {"text after the root", "<a/>x", false},
    {"name starting with a digit", "<1a/>", false},
};

TEST(XmlReader, RefusesWhatIsNotWellFormed) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XmlDocument doc = ParseXml(c.text);
    EXPECT_EQ(doc.ok, c.wellFormed) << doc.error;
    // A refusal must also say where it happened, so the message is checked for its position as
    // well as the verdict.
    if (!doc.ok) {
      EXPECT_NE(doc.error.find(" at byte "), std::string::npos);
    }
  }
}

TEST(XmlReader, ReadsElementsAttributesAndText) {
  const XmlDocument doc = ParseXml(
      "<svg id='r'><g id=\"axis\"><text class='tick' x=\"1&amp;2\">-20<tspan>dB</tspan>"
      "</text></g><title>a &lt;b&gt;</title></svg>");
  // Fatal, since the lines below walk the tree and mean nothing without one.
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(doc.root.name, "svg");
  const XmlElement* axis = doc.root.FindById("axis");
  ASSERT_NE(axis, nullptr);
  ASSERT_EQ(axis->children.size(), 1u);
  const XmlElement& text = axis->children[0];
  EXPECT_EQ(*text.Attribute("class"), "tick");
  EXPECT_EQ(*text.Attribute("x"), "1&2");
  EXPECT_EQ(text.Attribute("y"), nullptr);
  // text holds the element's own characters alone; AllText also takes in the tspan below it, hence
  // "-20" here and "-20dB" next.
  EXPECT_EQ(text.text, "-20");
  EXPECT_EQ(text.AllText(), "-20dB");
  EXPECT_EQ(doc.root.children[1].text, "a <b>");
  int elements = 0;
  doc.root.Walk([&](const XmlElement&) { ++elements; });
  // Walk visits the element it is called on too: svg, g, text, tspan and title make 5.
  EXPECT_EQ(elements, 5);
}

#if !defined(_WIN32)
TEST(XmlReader, AgreesWithLibxml2) {
  // A name of this process's own: the suites of other build trees may run at the same time.
  const std::string path =
      ::testing::TempDir() + "xml_reader_case." + std::to_string(getpid()) + ".xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, closed at the end of this statement, so the whole case is on disk
    // before xmllint opens it. Opening it again truncates the case before, and binary mode keeps
    // the bytes as they are.
    std::ofstream(path, std::ios::binary) << c.text;
    const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_NE(status, -1);
    // 127 is the shell's status for a command it cannot find. Without this check a missing xmllint
    // would look like a refusal, and every malformed case would pass.
    ASSERT_NE(WEXITSTATUS(status), 127) << "xmllint is missing (libxml2-utils; scripts/setup)";
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.wellFormed);
  }
  std::remove(path.c_str());
}
#endif

}  // namespace
}  // namespace tenvora::testing_support
