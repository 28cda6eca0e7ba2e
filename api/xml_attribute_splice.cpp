/*
 * Locates each start tag and its attribute values in raw XML text by hand, so chosen values can be
 * replaced or added while every other byte stays as it was. Scan records tags in document order;
 * Set queues values by index into that list; Result turns them into TextSplices and applies them.
 * Scan must run first, as the indexes refer to its tags.
 */
#include "api/xml_attribute_splice.h"

#include <algorithm>
#include <utility>

#include "api/spliced_text.h"

namespace norvak::oxa {

namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `value` as the text of an attribute quoted with `quote`. Blanks other than the space are
// written as character references: a reader would otherwise turn them into spaces.
std::string Escape(const std::string& value, char quote) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '"':
        // Only the quote in use is escaped: a"b stays a"b inside single quotes and becomes
        // a&quot;b inside double quotes.
        out += quote == '"' ? "&quot;" : "\"";
        break;
      case '\'':
        out += quote == '\'' ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

bool XmlAttributeSplice::Scan(std::string text) {
  text_ = std::move(text);
  tags_.clear();
  settings_.clear();
  const std::string& t = text_;
  const std::size_t n = t.size();
  const auto starts = [&](std::size_t i, const char* s) {
    return t.compare(i, std::char_traits<char>::length(s), s) == 0;
  };
  // The index just after the first `end` at or after `from`, or kNone when none follows, which
  // fails the scan.
  const auto past = [&](std::size_t from, const char* end) {
    const std::size_t at = t.find(end, from);
    return at == kNone ? kNone : at + std::char_traits<char>::length(end);
  };
  std::size_t i = 0;
  while (i < n) {
    if (t[i] != '<') {
      ++i;
      continue;
    }
    // Longer prefixes are tested first: '<!--' and '<![CDATA[' must win over the general '<!';
    // comments, CDATA and processing instructions are skipped whole, so a '<' inside them is never
    // taken for a tag.
    if (starts(i, "<!--")) {
      i = past(i + 4, "-->");
    } else if (starts(i, "<![CDATA[")) {
      i = past(i + 9, "]]>");
    } else if (starts(i, "<?")) {
      i = past(i + 2, "?>");
    } else if (starts(i, "<!")) {
      // A declaration such as a DOCTYPE, with its internal subset in brackets.
      int depth = 0;
      std::size_t j = i + 2;
      for (; j < n; ++j) {
        if (starts(j, "<!--")) {
          j = past(j + 4, "-->");
          if (j == kNone) return false;
          // Cancels the loop's ++j so that the byte right after the comment is examined.
          --j;
        } else if (t[j] == '"' || t[j] == '\'') {
          // A quoted literal is skipped to its closing quote, so brackets or '>' inside it neither
          // change depth nor end the declaration.
          j = t.find(t[j], j + 1);
          if (j == kNone) return false;
        } else if (t[j] == '[') {
          ++depth;
        } else if (t[j] == ']') {
          --depth;
        } else if (t[j] == '>' && depth <= 0) {
          break;
        }
      }
      i = j < n ? j + 1 : kNone;
    } else if (starts(i, "</")) {
      i = past(i + 2, ">");
    } else {
      Tag tag;
      std::size_t j = i + 1;
      while (j < n && !IsXmlSpace(t[j]) && t[j] != '/' && t[j] != '>') ++j;
      tag.name = t.substr(i + 1, j - i - 1);
      // Where a new attribute is inserted: just after the name, later just past each value's
      // closing quote; e.g. in <origin/> the insertion goes before the '/'.
      tag.attributes_end = j;
      while (true) {
        while (j < n && IsXmlSpace(t[j])) ++j;
        if (j >= n) return false;
        if (t[j] == '>' || starts(j, "/>")) break;
        Attribute attribute;
        const std::size_t name_begin = j;
        while (j < n && !IsXmlSpace(t[j]) && t[j] != '=' && t[j] != '>' && t[j] != '/') ++j;
        attribute.name = t.substr(name_begin, j - name_begin);
        while (j < n && IsXmlSpace(t[j])) ++j;
        // Each attribute needs a non-empty name, '=' and a quoted value; an unquoted value makes
        // the scan fail.
        if (j >= n || t[j] != '=' || attribute.name.empty()) return false;
        ++j;
        while (j < n && IsXmlSpace(t[j])) ++j;
        if (j >= n || (t[j] != '"' && t[j] != '\'')) return false;
        attribute.quote = t[j];
        attribute.value_begin = j + 1;
        attribute.value_end = t.find(attribute.quote, j + 1);
        if (attribute.value_end == kNone) return false;
        j = attribute.value_end + 1;
        tag.attributes_end = j;
        tag.attributes.push_back(std::move(attribute));
      }
      tags_.push_back(std::move(tag));
      // After '/>' this resumes on the '>', which the next round skips as ordinary text.
      i = j + 1;
    }
    if (i == kNone) return false;
  }
  return true;
}

void XmlAttributeSplice::Set(std::size_t element, const std::string& name,
                             const std::string& value) {
  // Setting one attribute of one element twice keeps a single entry with the last value, so no two
  // splices replace the same range.
  for (Setting& setting : settings_) {
    if (setting.element == element && setting.name == name) {
      setting.value = value;
      return;
    }
  }
  settings_.push_back({element, name, value});
}

std::optional<std::string> XmlAttributeSplice::Result() const {
  std::vector<TextSplice> splices;
  for (const Setting& setting : settings_) {
    const Tag& tag = tags_.at(setting.element);
    const auto found = std::find_if(tag.attributes.begin(), tag.attributes.end(),
                                    [&](const Attribute& a) { return a.name == setting.name; });
    if (found != tag.attributes.end()) {
      // Only the bytes between the quotes change, so the attribute's quote style and the spacing
      // around it stay.
      splices.push_back(
          {found->value_begin, found->value_end, Escape(setting.value, found->quote)});
    } else {
      // Appended after the last attribute, in the quotes the element already uses.
      const char quote = tag.attributes.empty() ? '"' : tag.attributes.back().quote;
      splices.push_back({tag.attributes_end, tag.attributes_end,
                         " " + setting.name + "=" + quote + Escape(setting.value, quote) + quote});
    }
  }
  // Insertions at one place keep the order they were set in.
  return SplicedText(text_, std::move(splices));
}

}  // namespace norvak::oxa
