// The sequence summary reader: the facts of a sequence document that the list
// exports need before they ask the user anything.
#include "filmdb/summary.h"

#include <array>
#include <cstdint>

#include "filmdb/filmdb_private.h"
#include "host/QVCore.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

namespace {

using kv::panels::XMLNodeType;

// Elements whose subtrees the summary never needs.
constexpr std::array<std::string_view, 4> kSkippedElements = {"clipitem", "transitionitem",
                                                              "format", "outputs"};
// A timecode text is carried in a buffer of this many bytes with its terminator.
constexpr std::size_t kTimecodeBufferSize = 16;
constexpr std::size_t kSeparatorCharacter = 9;

bool IsElement(const XMLTree* t, std::string_view name) {
  return t->node.type == XMLNodeType::kElement && t->node.string == name;
}

// The text of an element: the string of its first child node.
const std::string* TextOf(const XMLTree* element) {
  if (element == nullptr || element->children.empty()) return nullptr;
  return &element->children.front()->node.string;
}

const XMLTree* Path(const XMLTree* from, std::initializer_list<std::string_view> steps) {
  const XMLTree* at = from;
  for (std::string_view step : steps) {
    if (at == nullptr) return nullptr;
    at = FindChildElement(at, step);
  }
  return at;
}

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A timecode text as the list dialog keeps it: none when it does not fit its
// buffer; the ninth character a colon, so drop-frame texts written with a
// semicolon before the frames read like the others.
std::optional<std::string> NormalisedTimecode(const std::string& text) {
  if (text.size() > kTimecodeBufferSize - 1) return std::nullopt;
  std::string out;
  std::size_t character = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n =
        std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    ++character;
    if (character == kSeparatorCharacter) {
      out += ':';
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

int32_t CountTracks(const XMLTree* media_kind) {
  int32_t count = 0;
  for (const XMLTree* t = media_kind != nullptr ? FindChildElement(media_kind, "track") : nullptr;
       t != nullptr; t = FindNextSiblingElement(t, "track")) {
    ++count;
  }
  return count;
}

// The bundle whose texts the reader's alerts show.
std::optional<std::string> AlertBundle() {
  if (kv::panels::MainBundleIdentifier().find("Telvira") != std::string::npos) {
    return kv::panels::MainBundlePath();
  }
  return RequirePluginBundle();
}

void SummaryAlert(const std::string& bundle, const std::string& informative) {
  kv::panels::RunAlert(kv::panels::Alert{.style = kv::panels::AlertStyle::kCritical,
                                         .message = LocalizedText(bundle, "Telvira"),
                                         .informative = informative,
                                         .buttons = {"OK"}});
}

kv::panels::XMLParser* MakeParser(const CorvanURL* url, const CorvanData* data) {
  static constexpr kv::panels::XMLParserCallBacks kCallbacks = {
      .createXMLStructure = XMLSequenceCreateStructure,
      .addChild = XMLSequenceAddChild,
      .endXMLStructure = XMLSequenceEndStructure,
  };
  constexpr int32_t kNodeVersion = 1;
  if (url != nullptr) {
    return kv::panels::XMLParserCreateWithDataFromURL(url, 0, kNodeVersion, &kCallbacks, nullptr);
  }
  return kv::panels::XMLParserCreate(data, 0, kNodeVersion, &kCallbacks, nullptr);
}

struct ParserRelease {
  void operator()(kv::panels::XMLParser* p) const { kv::panels::XMLParserRelease(p); }
};
using ParserPtr = std::unique_ptr<kv::panels::XMLParser, ParserRelease>;

// Parses and takes the document tree; none with the parser's text on failure.
TreePtr Parse(kv::panels::XMLParser* parser, std::string* error) {
  const bool ok = kv::panels::XMLParserParse(parser);
  // The tree is ours whatever the outcome: a failed parse ended what was open.
  TreePtr tree(static_cast<XMLTree*>(kv::panels::XMLParserGetDocument(parser)));
  if (ok) return tree;
  if (error != nullptr) *error = kv::panels::XMLParserCopyErrorDescription(parser);
  return nullptr;
}

void FillSummary(const XMLTree* sequence, SequenceSummary* summary) {
  if (const std::string* name = TextOf(Path(sequence, {"name"}))) summary->Set("name", *name);
  if (const std::string* base = TextOf(Path(sequence, {"rate", "timebase"}))) {
    summary->Set("timebase", kv::panels::IntegerValueOfText(*base));
  }
  if (const std::string* base = TextOf(Path(sequence, {"timecode", "rate", "timebase"}))) {
    summary->Set("tc_timebase", *base);
  }
  if (const std::string* text = TextOf(Path(sequence, {"timecode", "string"}))) {
    if (std::optional<std::string> tc = NormalisedTimecode(*text)) {
      summary->Set("tc_string", std::move(*tc));
    }
  }
  if (const std::string* format = TextOf(Path(sequence, {"timecode", "displayformat"}))) {
    summary->Set("tc_displayformat", *format);
  }
  summary->Set("numVidTracks", CountTracks(Path(sequence, {"media", "video"})));
  summary->Set("numAudTracks", CountTracks(Path(sequence, {"media", "audio"})));
}

}  // namespace

// Without recursion: a document may nest as deep as its bytes allow.
void ReleaseTree(XMLTree* tree) {
  std::vector<XMLTree*> pending{tree};
  while (!pending.empty()) {
    XMLTree* t = pending.back();
    pending.pop_back();
    if (t == nullptr || --t->references > 0) continue;
    for (XMLTree* child : t->children) {
      child->parent = nullptr;
      pending.push_back(child);
    }
    delete t;
  }
}

void* XMLSequenceCreateStructure(kv::panels::XMLParser*, const kv::panels::XMLNode* node, void*) {
  if (node->type == XMLNodeType::kElement) {
    for (std::string_view skipped : kSkippedElements) {
      if (node->string == skipped) return nullptr;
    }
  }
  auto* tree = new XMLTree;
  tree->node = *node;
  return tree;
}

void XMLSequenceAddChild(kv::panels::XMLParser*, void* parent, void* child, void*) {
  auto* p = static_cast<XMLTree*>(parent);
  auto* c = static_cast<XMLTree*>(child);
  c->parent = p;
  c->index_in_parent = p->children.size();
  p->children.push_back(c);
  ++c->references;
}

void XMLSequenceEndStructure(kv::panels::XMLParser*, void* node, void*) {
  auto* tree = static_cast<XMLTree*>(node);
  // The parent keeps a finished child; the top node stays with the parser.
  if (tree->parent != nullptr) ReleaseTree(tree);
}

XMLTree* FindChildElement(const XMLTree* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  for (XMLTree* child : node->children) {
    if (IsElement(child, name)) return child;
  }
  return nullptr;
}

XMLTree* FindNextSiblingElement(const XMLTree* node, std::string_view name) {
  if (node == nullptr || node->parent == nullptr) return nullptr;
  const std::vector<XMLTree*>& siblings = node->parent->children;
  for (std::size_t i = node->index_in_parent + 1; i < siblings.size(); ++i) {
    if (IsElement(siblings[i], name)) return siblings[i];
  }
  return nullptr;
}

std::size_t CountTreeNodes(const XMLTree* tree) {
  std::size_t count = 0;
  std::vector<const XMLTree*> pending{tree};
  while (!pending.empty()) {
    const XMLTree* t = pending.back();
    pending.pop_back();
    if (t == nullptr) continue;
    ++count;
    pending.insert(pending.end(), t->children.begin(), t->children.end());
  }
  return count;
}

TreePtr ParseSequenceTree(const CorvanURL* url, const CorvanData* data, std::string* error) {
  const ParserPtr parser(MakeParser(url, data));
  if (!parser) return nullptr;
  return Parse(parser.get(), error);
}

}  // namespace filmdb

std::unique_ptr<SequenceSummary> PreParseXMLSequence(const CorvanURL* url, const CorvanData* data) {
  if (url == nullptr && data == nullptr) return nullptr;
  try {
    const filmdb::ParserPtr parser(filmdb::MakeParser(url, data));
    if (!parser) return nullptr;
    const std::optional<std::string> bundle = filmdb::AlertBundle();
    if (!bundle) return nullptr;
    std::string error;
    const filmdb::TreePtr document = filmdb::Parse(parser.get(), &error);
    if (!document) {
      filmdb::SummaryAlert(*bundle, error);
      return nullptr;
    }
    const filmdb::XMLTree* root = filmdb::FindChildElement(document.get(), "kvaml");
    if (root == nullptr) {
      filmdb::SummaryAlert(
          *bundle,
          filmdb::LocalizedText(*bundle, "kThe XML document does not contain an kvaml element."));
      return nullptr;
    }
    const filmdb::XMLTree* sequence = filmdb::FindChildElement(root, "sequence");
    if (sequence == nullptr) {
      filmdb::SummaryAlert(
          *bundle,
          filmdb::LocalizedText(*bundle, "kThe XML kvaml does not contain a sequence element."));
      return nullptr;
    }
    auto summary = std::make_unique<SequenceSummary>();
    filmdb::FillSummary(sequence, summary.get());
    const std::optional<int32_t> base = summary->Number("timebase");
    if (base && *base != 24 && *base != 25 && *base != 30) {
      filmdb::SummaryAlert(
          *bundle, filmdb::LocalizedText(*bundle, "kThe sequence timebase is not supported."));
      return nullptr;
    }
    return summary;
  } catch (...) {
    QVCoreDebugTextLine(1, "PreParseXMLSequence: unexpected failure");
    return nullptr;
  }
}
