// The tree of a YAML text built from the parser's events: every node with the byte offset where
// its text starts, so that a splice can find it in the original bytes, and the lookups a splice
// needs (aliases resolved, merge keys told apart). Not installed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace norvak::oxa {

// The parsed text: nodes with the offsets where their text starts.
struct YamlEventTree {
  enum Kind { kScalar, kNull, kAlias, kMap, kSeq };
  struct Node {
    Kind kind = kNull;
    std::size_t start = 0;  // byte offset of its first character, properties included
    std::string tag;
    bool flow = false;  // a flow collection
    std::string value;
    int target = -1;          // an alias: the anchored node
    bool referenced = false;  // the target of an alias
    int parent = -1;
    std::vector<int> children;  // a mapping: key and value alternately
  };
  std::vector<Node> nodes;
  std::vector<int> documents;

  // Parses `text` (UTF-8, a byte order mark allowed). Throws YAML::Exception when it is not
  // YAML, and YamlSpliceRefused, its message naming what the text holds, when it is not UTF-8
  // text or holds what other readers take as a line end and the YAML library as text.
  static std::unique_ptr<YamlEventTree> Parse(const std::string& text);

  int Resolve(int i) const {
    while (i >= 0 && nodes[i].kind == kAlias) i = nodes[i].target;
    return i;
  }
  bool InFlow(int i) const { return nodes[i].parent >= 0 && nodes[nodes[i].parent].flow; }
  // A plain scalar "<<" as a key: the merge key.
  bool IsMergeKey(int key) const {
    const Node& k = nodes[key];
    return k.kind == kScalar && k.value == "<<" &&
           (k.tag == "?" || k.tag == "tag:yaml.org,2002:merge");
  }
  bool AnyReferenced(int i) const;
  // The value nodes of `map` whose key reads as `key`.
  std::vector<int> Lookup(int map, const std::string& key) const;
  // True when a merge key of `map` brings in an entry `key`, through any depth of merges.
  bool MergesIn(int map, const std::string& key, int depth = 0) const;
};

}  // namespace norvak::oxa
