// The sequence summary reader's document tree: only a sequence's skeleton is
// ever built, since the callbacks skip the clip and transition items, formats
// and outputs that dominate a sequence document.
#ifndef KAVANTA_FILMDB_SUMMARY_H
#define KAVANTA_FILMDB_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filmdb/filmdb.h"
#include "platform/panels/xmlparser.h"

namespace filmdb {

// A reference-counted tree node holding a copy of the parser's node. A parent
// holds one reference to each child.
struct XMLTree {
  kv::panels::XMLNode node;
  XMLTree* parent = nullptr;
  std::size_t index_in_parent = 0;
  std::vector<XMLTree*> children;
  int32_t references = 1;
};
void ReleaseTree(XMLTree* tree);
struct TreeRelease {
  void operator()(XMLTree* tree) const { ReleaseTree(tree); }
};
using TreePtr = std::unique_ptr<XMLTree, TreeRelease>;

// The parser callbacks.
void* XMLSequenceCreateStructure(kv::panels::XMLParser* parser, const kv::panels::XMLNode* node,
                                 void* info);
void XMLSequenceAddChild(kv::panels::XMLParser* parser, void* parent, void* child, void* info);
void XMLSequenceEndStructure(kv::panels::XMLParser* parser, void* node, void* info);

// The first child element of that name, and the next following sibling
// element of that name; none when there is none.
XMLTree* FindChildElement(const XMLTree* node, std::string_view name);
XMLTree* FindNextSiblingElement(const XMLTree* node, std::string_view name);

// The skeleton tree of a document, as the summary reader builds it; none
// when the document does not parse (`error` then holds the parser's text).
TreePtr ParseSequenceTree(const CorvanURL* url, const CorvanData* data, std::string* error);
std::size_t CountTreeNodes(const XMLTree* tree);

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_SUMMARY_H
