// A small, strict XML reader for the tests: it holds a document a tool writes to
// well-formedness and lets the test look into it afterwards.
//
//   XmlDocument doc = ParseXml(text);
//   ASSERT_TRUE(doc.ok) << doc.error;
//   const XmlElement* line = doc.root.FindById("threshold");
//
// Well-formed here means: UTF-8 throughout with only the characters XML allows, an optional
// declaration, comments and processing instructions around exactly one root element, every
// element closed in order, attribute values quoted and unique per element, markup characters
// only as the predefined or numeric entities. Document type declarations are refused (the tools
// write none); names are checked in their ASCII form.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tenvora::testing_support {

// Turns a text into a tree of elements by recursive descent, or into an error that names the byte
// where reading stopped. ParseXml makes a Reader, whose Read first checks the encoding and
// characters of the whole text and then walks what precedes the root, the root itself and what
// follows it. The steps share the position `at` and the message `error`: a step that fails sets
// the message and returns false, and its callers pass that up at once, so the first fault is the
// one reported. The tree owns its strings, while the lookups return pointers into it that last
// only as long as it does.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values with entities decoded
  // Runs split by child elements are joined and the split is not kept: `<a>x<b/>y</a>` gives "xy".
  std::string text;  // the element's own character data, entities decoded
  // A vector of the type being defined, which C++17 allows for std::vector.
  std::vector<XmlElement> children;

  // Null means the attribute is absent; one written as x="" gives a pointer to an empty string.
  // The reader refuses repeated names, so the first match is the only one in a parsed tree.
  const std::string* Attribute(const std::string& key) const {
    for (const auto& attribute : attributes) {
      if (attribute.first == key) return &attribute.second;
    }
    return nullptr;
  }
  // The text of the element and of everything inside it, in document order.
  std::string AllText() const {
    std::string all = text;
    for (const XmlElement& child : children) all += child.AllText();
    return all;
  }
  // Calls `visit` on this element and every one inside it, depth first in document order.
  template <typename Visit>
  void Walk(Visit&& visit) const {
    // `visit` is passed down as the same object, not copied, so state it holds builds up over the
    // whole walk.
    visit(*this);
    for (const XmlElement& child : children) child.Walk(visit);
  }
  // Checks the element before its children. Repeated ids are not refused, so the first in document
  // order wins.
  const XmlElement* FindById(const std::string& id) const {
    const std::string* own = Attribute("id");
    if (own != nullptr && *own == id) return this;
    for (const XmlElement& child : children) {
      if (const XmlElement* found = child.FindById(id)) return found;
    }
    return nullptr;
  }
};

// After a failure `root` may hold the part read so far, so test `ok` before looking into it.
struct XmlDocument {
  bool ok = false;
  std::string error;  // what was wrong and at which byte
  XmlElement root;
};

namespace xml_detail {

// Serves raw characters and numeric references alike, so `&#1;` is refused just as the byte 0x01
// is.
inline bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a code point already checked by IsXmlChar. For example 0x20AC takes the three-byte
// branch and gives E2 82 AC.
inline void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(const std::string& text) : s(text) {}

  XmlDocument Read() {
    XmlDocument doc;
    if (!CheckCharacters()) return Fail(doc);
    // Byte 0 is the one place where an XML declaration may stand, so it is taken here; Misc
    // refuses one found later.
    if (Starts("<?xml") && !Instruction()) return Fail(doc);
    if (!Misc()) return Fail(doc);
    if (!Starts("<")) {
      error = "no root element";
      return Fail(doc);
    }
    if (!Element(&doc.root, 0)) return Fail(doc);
    if (!Misc()) return Fail(doc);
    // Misc stops at the first thing it does not know, so anything left is text or a second root:
    // `<a/><b/>` fails at byte 4.
    if (at != s.size()) {
      error = "content after the root element";
      return Fail(doc);
    }
    doc.ok = true;
    return doc;
  }

 private:
  XmlDocument Fail(XmlDocument& doc) {
    doc.ok = false;
    doc.error = error + " at byte " + std::to_string(at);
    return doc;
  }
  // A token cut off by the end of the text does not match. `at` may equal the size but must not
  // pass it, or compare throws.
  bool Starts(const char* prefix) const {
    return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
  }
  bool Space(char c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipSpace() {
    while (at < s.size() && Space(s[at])) ++at;
  }
  // Moves only on a match, so after a failure the reported byte is where the token was expected.
  bool Expect(const char* token) {
    if (!Starts(token)) {
      error = std::string("expected '") + token + "'";
      return false;
    }
    at += std::char_traits<char>::length(token);
    return true;
  }

  // The whole text: valid UTF-8, shortest forms, characters XML allows.
  bool CheckCharacters() {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    // The loop runs on `at` itself so that a failure reports the first byte of the bad character.
    for (at = 0; at < s.size();) {
      uint32_t c = b[at];
      // The lead byte gives the length. 0 marks a continuation byte, 0x80 to 0xBF, which cannot
      // start a character. The test below also keeps the inner loop from reading past the end.
      size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (length == 0 || c > 0xF4 || at + length > s.size()) {
        error = "not UTF-8";
        return false;
      }
      // Clears the length bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three
      // and 0x07 for four.
      if (length > 1) c &= 0xFF >> (length + 1);
      for (size_t k = 1; k < length; ++k) {
        if ((b[at + k] & 0xC0) != 0x80) {
          error = "not UTF-8";
          return false;
        }
        c = (c << 6) | (b[at + k] & 0x3F);
      }
      // The smallest value that needs each length, indexed by length. C0 AF decodes to 0x2F, below
      // 0x80, so it is overlong. ED A0 80 decodes to 0xD800, a surrogate.
      const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (c < shortest[length] || (c >= 0xD800 && c <= 0xDFFF)) {
        error = "not UTF-8 (overlong form or surrogate)";
        return false;
      }
      if (!IsXmlChar(c)) {
        error = "a character XML does not allow";
        return false;
      }
      at += length;
    }
    at = 0;
    return true;
  }

  bool Name(std::string* name) {
    const size_t start = at;
    auto first = [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    };
    auto rest = [&](char c) { return first(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    if (at >= s.size() || !first(s[at])) {
      error = "expected a name";
      return false;
    }
    while (at < s.size() && rest(s[at])) ++at;
    *name = s.substr(start, at - start);
    return true;
  }

  // After '&': one reference, decoded into `out`.
  bool Reference(std::string* out) {
    // The limit stops a bare '&' from pairing with a semicolon far away. It has room for the
    // longest plain reference, "#x10FFFF", which is eight characters.
    const size_t end = s.find(';', at);
    if (end == std::string::npos || end - at > 10) {
      error = "unterminated entity reference";
      return false;
    }
    const std::string name = s.substr(at, end - at);
    at = end + 1;
    static const std::pair<const char*, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entity : named) {
      if (name == entity.first) {
        *out += entity.second;
        return true;
      }
    }
    if (name.size() >= 2 && name[0] == '#') {
      // Only a small x means hexadecimal; in `&#X41;` the X stops the decimal conversion and the
      // reference is refused.
      const bool hex = name[1] == 'x';
      const std::string digits = name.substr(hex ? 2 : 1);
      char* stop = nullptr;
      // The ten-character limit leaves at most eight hexadecimal or nine decimal digits, so the
      // value cannot overflow.
      const unsigned long c = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      const bool allDigits =
          !digits.empty() && *stop == 0 && digits.find_first_of("+- ") == std::string::npos;
      if (allDigits && c <= 0x10FFFF && IsXmlChar(uint32_t(c))) {
        AppendUtf8(*out, uint32_t(c));
        return true;
      }
    }
    error = "unknown entity &" + name + ";";
    return false;
  }

  bool Comment() {
    at += 4;  // "<!--"
    // The first "--" must belong to the closing "-->", which is how one search also refuses "--"
    // inside the comment.
    const size_t end = s.find("--", at);
    if (end == std::string::npos || s.compare(end, 3, "-->") != 0) {
      error = "comment not closed by '-->' (or '--' inside it)";
      return false;
    }
    at = end + 3;
    return true;
  }

  bool Instruction() {
    at += 2;  // "<?"
    std::string target;
    if (!Name(&target)) return false;
    // What follows the target is skipped unread.
    const size_t end = s.find("?>", at);
    if (end == std::string::npos) {
      error = "processing instruction not closed";
      return false;
    }
    at = end + 2;
    return true;
  }

  // Whitespace, comments and processing instructions outside the root element.
  bool Misc() {
    for (;;) {
      SkipSpace();
      if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<?")) {
        // `<?xml-stylesheet` also begins with "<?xml" but is an ordinary instruction, so the
        // hyphen lets it through.
        if (Starts("<?xml") && !Starts("<?xml-")) {
          error = "XML declaration not at the start";
          return false;
        }
        if (!Instruction()) return false;
      } else if (Starts("<!")) {
        error = "document type declarations are not read";
        return false;
      } else {
        return true;
      }
    }
  }

  bool Element(XmlElement* element, int depth) {
    // Bounds the recursion and with it the stack. The root has depth 0, so 201 nested levels pass
    // and the next one fails.
    if (depth > 200) {
      error = "elements nested too deeply";
      return false;
    }
    if (!Expect("<") || !Name(&element->name)) return false;
    for (;;) {
      // Remembered to see whether any whitespace was skipped. An attribute needs some in front of
      // it, so `x='1'y='2'` fails at the y, while '>' and '/>' are tested first because they need
      // none.
      const size_t before = at;
      SkipSpace();
      if (Starts("/>")) {
        at += 2;
        return true;
      }
      if (Starts(">")) {
        ++at;
        break;
      }
      if (at == before) {
        error = "expected whitespace, '>' or '/>' in <" + element->name + ">";
        return false;
      }
      std::string key, value;
      if (!Name(&key)) return false;
      SkipSpace();
      if (!Expect("=")) return false;
      SkipSpace();
      if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) {
        error = "attribute " + key + " not quoted";
        return false;
      }
      const char quote = s[at++];
      // Ends at the matching quote or at the end of the text; in the second case the Expect below
      // reports the missing quote. The other kind of quote is plain data.
      while (at < s.size() && s[at] != quote) {
        if (s[at] == '<') {
          error = "'<' in the value of attribute " + key;
          return false;
        }
        if (s[at] == '&') {
          ++at;
          if (!Reference(&value)) return false;
        } else {
          value += s[at++];
        }
      }
      if (!Expect(quote == '"' ? "\"" : "'")) return false;
      if (element->Attribute(key) != nullptr) {
        error = "attribute " + key + " twice in <" + element->name + ">";
        return false;
      }
      element->attributes.emplace_back(key, value);
    }
    // Content up to the matching end tag.
    for (;;) {
      if (at >= s.size()) {
        error = "<" + element->name + "> not closed";
        return false;
      }
      // The longer tokens must be tried before the bare "<" below, which would take them for a
      // child element.
      if (Starts("</")) {
        at += 2;
        std::string name;
        if (!Name(&name)) return false;
        if (name != element->name) {
          error = "</" + name + "> closes <" + element->name + ">";
          return false;
        }
        SkipSpace();
        return Expect(">");
      }
      if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<![CDATA[")) {
        at += 9;
        const size_t end = s.find("]]>", at);
        if (end == std::string::npos) {
          error = "CDATA section not closed";
          return false;
        }
        // Copied as it stands: inside CDATA, '&' and '<' are data and no entity is decoded.
        element->text.append(s, at, end - at);
        at = end + 3;
      } else if (Starts("<?")) {
        if (!Instruction()) return false;
      } else if (Starts("<")) {
        // The child is added first and filled in place. The pointer stays valid because the nested
        // call adds only to the child's own vectors, not to this one.
        element->children.emplace_back();
        if (!Element(&element->children.back(), depth + 1)) return false;
      } else if (s[at] == '&') {
        ++at;
        if (!Reference(&element->text)) return false;
      } else {
        // Tested at each position before a ']' is taken, so "]]" alone passes.
        if (Starts("]]>")) {
          error = "']]>' in character data";
          return false;
        }
        element->text += s[at++];
      }
    }
  }

  // A reference, not a copy: the text must outlive the Reader.
  const std::string& s;
  size_t at = 0;
  std::string error;
};

}  // namespace xml_detail

inline XmlDocument ParseXml(const std::string& text) { return xml_detail::Reader(text).Read(); }

}  // namespace tenvora::testing_support
