// The core library's event-driven XML tree parser, on libexpat. The caller
// builds its own tree through three callbacks: create answers the caller's
// structure for a node (none skips an element with everything inside it),
// add-child hangs a structure under its parent's, and end tells the caller a
// structure is complete. The document node is created first and is the top
// of the tree; it is ended last and stays with the parser, which hands it to
// the caller through XMLParserGetDocument.
//
// Nothing outside the document is ever read: no external entity, no external
// DTD subset. A document that declares entities of its own is refused, so no
// entity expansion can grow without bound.
//
// Beside it, the escaper of text that every writer of XML uses.
#ifndef KAVANTA_PLATFORM_PANELS_XMLPARSER_H
#define KAVANTA_PLATFORM_PANELS_XMLPARSER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/panels/corvan.h"

namespace kv::panels {

enum class XMLNodeType {
  kDocument = 1,
  kElement = 2,
  kProcessingInstruction = 5,
  kComment = 6,
  kText = 7,
  kDocumentType = 11,
  kWhitespace = 15,
};

// A node as the parser describes it: an element's name and attributes in
// document order, the text of a text or white-space node (character data
// between two tags, entity references and CDATA sections merged into it),
// a comment's text, a processing instruction's target, a document type's
// name. The document node has no string.
struct XMLNode {
  XMLNodeType type = XMLNodeType::kDocument;
  std::string string;
  std::vector<std::pair<std::string, std::string>> attributes;
};

struct XMLParser;

struct XMLParserCallBacks {
  void* (*createXMLStructure)(XMLParser* parser, const XMLNode* node, void* info);
  void (*addChild)(XMLParser* parser, void* parent, void* child, void* info);
  void (*endXMLStructure)(XMLParser* parser, void* structure, void* info);
};

// Parsers over bytes or over the file a "file://" URL names (a URL of any
// other kind, or a file that cannot be read, fails the parse with its own
// description). Options and version are those of the callers: 0 and 1.
// None when the callbacks are incomplete or the version is not 1.
XMLParser* XMLParserCreate(const CorvanData* data, uint32_t options, int32_t version,
                           const XMLParserCallBacks* callbacks, void* info);
XMLParser* XMLParserCreateWithDataFromURL(const CorvanURL* url, uint32_t options, int32_t version,
                                          const XMLParserCallBacks* callbacks, void* info);

// Parses once. False on a malformed document; the structures still open
// are then ended, innermost first, so the callbacks can let them go.
bool XMLParserParse(XMLParser* parser);
// The document's structure; none before a parse or when create answered none.
void* XMLParserGetDocument(const XMLParser* parser);
// What went wrong, with the line and column where the parser stopped ("mismatched
// tag on line 3, column 14"); "" after a good parse.
std::string XMLParserCopyErrorDescription(const XMLParser* parser);
void XMLParserRelease(XMLParser* parser);

// Text as element content or a quoted attribute value of a UTF-8 document, for every writer of
// XML in the host and its bundles. Whatever a document cannot hold becomes U+FFFD: bytes that
// are no UTF-8, control characters other than tab, line feed and carriage return, U+FFFE and
// U+FFFF. The five markup characters become entity references and a carriage return a
// character reference, since a reader turns a bare one into a line feed. The document stays
// well formed whatever the text, and reads back as the text with those replacements (in an
// attribute value a reader turns tab and line feed into spaces).
std::string XMLEscaped(std::string_view text);

}  // namespace kv::panels

#endif  // KAVANTA_PLATFORM_PANELS_XMLPARSER_H
