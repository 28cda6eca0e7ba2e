// Setting attributes of an XML text without rewriting it: the new values are spliced into the
// original bytes, so the declaration, a DOCTYPE, comments, quoting, entities, blanks inside
// tags, line ends and a byte order mark all stay as they were. Not installed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace norvak::oxa {

class XmlAttributeSplice {
 public:
  // Finds the start tags of `text`; false when its markup cannot be followed (unclosed
  // comments, tags or quotes).
  bool Scan(std::string text);

  // The number of start tags (elements) found, in document order, and the name of one.
  std::size_t ElementCount() const { return tags_.size(); }
  const std::string& ElementName(std::size_t element) const { return tags_[element].name; }

  // Sets the attribute `name` of the `element`-th element (document order) to `value`:
  // replaced between its own quotes, or appended after the element's last attribute. The value
  // is escaped for its quotes. Setting one attribute again replaces the value set before.
  void Set(std::size_t element, const std::string& name, const std::string& value);

  // The text with every Set applied; nullopt when two settings would overlap in it.
  std::optional<std::string> Result() const;

 private:
  struct Attribute {
    std::string name;
    std::size_t value_begin;
    std::size_t value_end;
    char quote;
  };
  struct Tag {
    std::string name;
    std::size_t attributes_end;  // past the last attribute (past the name when there is none)
    std::vector<Attribute> attributes;
  };
  struct Setting {
    std::size_t element;
    std::string name;
    std::string value;
  };
  std::string text_;
  std::vector<Tag> tags_;
  std::vector<Setting> settings_;  // in the order first set
};

}  // namespace norvak::oxa
