// Fuzz target of the sequence summary reader: any bytes, as the interchange
// XML a list export receives, are parsed once into a full tree (every node
// kept) and once through the summary reader, which builds the skeleton and
// answers a summary or shows why not. Neither may crash, leak or hang.
#include <cstddef>
#include <cstdint>

#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "filmdb/summary.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/xmlparser.h"

namespace {

// A tree of every node, through the same tree nodes as the reader's.
void* KeepAll(kv::panels::XMLParser*, const kv::panels::XMLNode* node, void*) {
  auto* tree = new filmdb::XMLTree;
  tree->node = *node;
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    kv::panels::RegisterBundle(filmdb::kPluginBundleID, KV_BUNDLE_DIR "/Telvira.bundle");
    return true;
  }();
  if (!registered) __builtin_trap();
  const CorvanData bytes{{data, data + size}};

  static constexpr kv::panels::XMLParserCallBacks kEveryNode = {
      .createXMLStructure = KeepAll,
      .addChild = filmdb::XMLSequenceAddChild,
      .endXMLStructure = filmdb::XMLSequenceEndStructure,
  };
  kv::panels::XMLParser* parser = kv::panels::XMLParserCreate(&bytes, 0, 1, &kEveryNode, nullptr);
  const bool parsed = kv::panels::XMLParserParse(parser);
  const filmdb::TreePtr tree(
      static_cast<filmdb::XMLTree*>(kv::panels::XMLParserGetDocument(parser)));
  if (!parsed && kv::panels::XMLParserCopyErrorDescription(parser).empty()) __builtin_trap();
  kv::panels::XMLParserRelease(parser);
  if (parsed && filmdb::CountTreeNodes(tree.get()) == 0) __builtin_trap();

  (void)PreParseXMLSequence(nullptr, &bytes);
  kv::panels::ClearLog();
  return 0;
}
