// The event-driven XML tree parser on libexpat.
#include "platform/panels/xmlparser.h"

#include <expat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace kv::panels {

// One parser per document, set up by Make and the two create functions and used up by a single
// XMLParserParse; expat's handlers reach it through the user data set on the expat parser.
struct XMLParser {
  XMLParserCallBacks callbacks{};
  void* info = nullptr;
  // Present from creation for a parser over bytes; read from the URL's file when the parse starts
  // otherwise; reset once the parse ends.
  std::optional<std::vector<uint8_t>> bytes;
  std::string url;  // the file's URL when the bytes are still to be read
  // Set at the start of the first parse, so every later call answers false whatever the first one
  // did.
  bool parsed = false;
  // Made by the first create call, with a document node; deleting the parser does not touch it.
  void* document = nullptr;
  // The structures open from the document down.
  std::vector<void*> open;
  // Depth inside an element whose create answered none; 0 when not skipping.
  std::size_t skipping = 0;
  // Expat may report one run of text in several calls; they are joined here and delivered as one
  // node before the next element, end tag, comment or instruction.
  std::string text;  // character data not yet delivered
  std::string error;
  // Exists only during XMLParserParse; null before and after.
  XML_Parser expat = nullptr;
};

namespace {

// Bytes handed to the expat parser at a time: its length argument is an int.
constexpr std::size_t kChunkBytes = 1u << 20;

bool OnlyWhitespace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void Stop(XMLParser* p, const std::string& why) {
  if (p->error.empty()) {
    p->error = why + " on line " + std::to_string(XML_GetCurrentLineNumber(p->expat)) +
               ", column " + std::to_string(XML_GetCurrentColumnNumber(p->expat) + 1);
  }
  // A stop that cannot be resumed; the pending XML_Parse then returns an error, which Feed turns
  // into false.
  XML_StopParser(p->expat, XML_FALSE);
}

// Creates a node's structure and hangs it under the innermost open one;
// answers the structure (none: the caller skips it).
void* Add(XMLParser* p, const XMLNode& node) {
  void* made = p->callbacks.createXMLStructure(p, &node, p->info);
  // A structure the caller declined is never added to its parent.
  if (made != nullptr && !p->open.empty()) {
    p->callbacks.addChild(p, p->open.back(), made, p->info);
  }
  return made;
}

// A node without children: created, added and ended at once.
void Leaf(XMLParser* p, XMLNodeType type, std::string string) {
  XMLNode node;
  node.type = type;
  node.string = std::move(string);
  // A declined leaf gets neither addChild nor end.
  if (void* made = Add(p, node)) p->callbacks.endXMLStructure(p, made, p->info);
}

void FlushText(XMLParser* p) {
  // Empty text makes no node, so two adjacent tags have nothing between them.
  if (p->text.empty()) return;
  // Moving out leaves the member in an unspecified state, so it is cleared before the next append.
  std::string text = std::move(p->text);
  p->text.clear();
  // "\n  " becomes a whitespace node and "\n a" a text node; only space, tab, CR and LF count as
  // white space.
  const XMLNodeType type = OnlyWhitespace(text) ? XMLNodeType::kWhitespace : XMLNodeType::kText;
  Leaf(p, type, std::move(text));
}

// Every handler stops the parse instead of letting an exception cross the
// C library.
template <typename Body>
void Guard(void* data, Body body) {
  // Any exception from the body, the caller's callbacks included, ends the parse with "out of
  // memory" instead of unwinding through expat.
  auto* p = static_cast<XMLParser*>(data);
  try {
    body(p);
  } catch (...) {
    Stop(p, "out of memory");
  }
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Guard(data, [&](XMLParser* p) {
    // Inside a declined element only the depth is tracked: for <a><b/></a> with <a> declined,
    // skipping goes 1, 2, 1, 0 and parsing resumes after </a>.
    if (p->skipping > 0) {
      ++p->skipping;
      return;
    }
    // Text before the tag is delivered first, so siblings keep document order.
    FlushText(p);
    XMLNode node;
    node.type = XMLNodeType::kElement;
    node.string = name;
    // Expat passes the attributes as name, value pairs ending in a null name.
    for (const XML_Char** a = attributes; a != nullptr && *a != nullptr; a += 2) {
      node.attributes.emplace_back(a[0], a[1]);
    }
    void* made = Add(p, node);
    if (made == nullptr) {
      p->skipping = 1;
      return;
    }
    // Only accepted elements are pushed, so each end tag outside a skip pops its own element.
    p->open.push_back(made);
  });
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  Guard(data, [&](XMLParser* p) {
    // The declined element's own end tag brings the depth back to 0 without ending anything, since
    // it was never opened.
    if (p->skipping > 0) {
      --p->skipping;
      return;
    }
    FlushText(p);
    void* done = p->open.back();
    p->open.pop_back();
    p->callbacks.endXMLStructure(p, done, p->info);
  });
}

void XMLCALL OnCharacters(void* data, const XML_Char* s, int length) {
  Guard(data, [&](XMLParser* p) {
    // Nothing collects while skipping, so a declined element's text never reaches a later node.
    if (p->skipping == 0 && length > 0) p->text.append(s, static_cast<std::size_t>(length));
  });
}

void XMLCALL OnComment(void* data, const XML_Char* text) {
  Guard(data, [&](XMLParser* p) {
    if (p->skipping > 0) return;
    FlushText(p);
    Leaf(p, XMLNodeType::kComment, text);
  });
}

void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char*) {
  Guard(data, [&](XMLParser* p) {
    if (p->skipping > 0) return;
    FlushText(p);
    // Only the target is kept; the instruction's data is dropped.
    Leaf(p, XMLNodeType::kProcessingInstruction, target);
  });
}

void XMLCALL OnDoctype(void* data, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
  Guard(data, [&](XMLParser* p) { Leaf(p, XMLNodeType::kDocumentType, name); });
}

void XMLCALL OnEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
  // Any entity declaration ends the parse, so no entity the document defines is ever expanded.
  Stop(static_cast<XMLParser*>(data), "entity declarations are not accepted");
}

XMLParser* Make(const XMLParserCallBacks* callbacks, int32_t version, void* info) {
  // All three callbacks and version 1 are required; the callbacks are copied, so the caller's
  // structure need not outlive the parser.
  if (callbacks == nullptr || callbacks->createXMLStructure == nullptr ||
      callbacks->addChild == nullptr || callbacks->endXMLStructure == nullptr || version != 1) {
    return nullptr;
  }
  auto* p = new XMLParser;
  p->callbacks = *callbacks;
  p->info = info;
  return p;
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& url) {
  const std::string path = PathFromFileUrl(url);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Reading to the end sets the end-of-file flag, so only bad() tells a read error from a complete
  // read.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Ends what a failed parse left open, innermost first.
void EndOpen(XMLParser* p) {
  // For an error inside <a><b>, b is ended, then a, then the document.
  while (!p->open.empty()) {
    void* structure = p->open.back();
    p->open.pop_back();
    p->callbacks.endXMLStructure(p, structure, p->info);
  }
}

bool Feed(XMLParser* p, const std::vector<uint8_t>& bytes) {
  std::size_t at = 0;
  // A do-while, so even an empty document gets one final call with length 0 and expat reports its
  // error.
  do {
    // For 2.5 MiB the chunks are 1 MiB, 1 MiB and 0.5 MiB, only the last marked final.
    const std::size_t n = std::min(kChunkBytes, bytes.size() - at);
    const bool last = at + n == bytes.size();
    const char* chunk = reinterpret_cast<const char*>(bytes.data() + at);
    if (XML_Parse(p->expat, chunk, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      if (p->error.empty()) Stop(p, XML_ErrorString(XML_GetErrorCode(p->expat)));
      return false;
    }
    at += n;
  } while (at < bytes.size());
  return p->error.empty();
}

}  // namespace

XMLParser* XMLParserCreate(const CorvanData* data, uint32_t, int32_t version,
                           const XMLParserCallBacks* callbacks, void* info) {
  // Options are ignored; the bytes are kept and parsed later without any file being read.
  if (data == nullptr) return nullptr;
  XMLParser* p = Make(callbacks, version, info);
  if (p != nullptr) p->bytes = data->bytes;
  return p;
}

XMLParser* XMLParserCreateWithDataFromURL(const CorvanURL* url, uint32_t, int32_t version,
                                          const XMLParserCallBacks* callbacks, void* info) {
  if (url == nullptr) return nullptr;
  XMLParser* p = Make(callbacks, version, info);
  if (p != nullptr) p->url = url->text;
  return p;
}

bool XMLParserParse(XMLParser* p) {
  // A null parser or one already parsed answers false and leaves the error text as it was.
  if (p == nullptr || p->parsed) return false;
  p->parsed = true;
  if (!p->bytes) {
    p->bytes = ReadFile(p->url);
    if (!p->bytes) {
      p->error = "the document at " + p->url + " could not be read";
      return false;
    }
  }
  p->expat = XML_ParserCreate("UTF-8");
  if (p->expat == nullptr) {
    p->error = "out of memory";
    return false;
  }
  XML_SetUserData(p->expat, p);
  // Parameter entities, and with them any external DTD subset, are never read.
  XML_SetParamEntityParsing(p->expat, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(p->expat, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p->expat, OnCharacters);
  XML_SetCommentHandler(p->expat, OnComment);
  XML_SetProcessingInstructionHandler(p->expat, OnInstruction);
  XML_SetStartDoctypeDeclHandler(p->expat, OnDoctype);
  XML_SetEntityDeclHandler(p->expat, OnEntityDeclaration);

  bool ok = false;
  try {
    const XMLNode document;
    // A default node is the document node: type kDocument and an empty string.
    p->document = p->callbacks.createXMLStructure(p, &document, p->info);
    // When create declines the document nothing is fed, and the parse answers false with an empty
    // error text.
    if (p->document != nullptr) {
      p->open.push_back(p->document);
      ok = Feed(p, *p->bytes);
      if (ok) {
        // On success only the document is still open, since every pushed element was popped by its
        // end tag; EndOpen ends it last.
        FlushText(p);
        EndOpen(p);
      }
    }
  } catch (...) {
    p->error = "out of memory";
    ok = false;
  }
  // Ends what a failed or interrupted parse left open; after a good parse the list is already
  // empty.
  if (!ok) EndOpen(p);
  XML_ParserFree(p->expat);
  p->expat = nullptr;
  p->bytes.reset();
  return ok && p->error.empty();
}

void* XMLParserGetDocument(const XMLParser* p) { return p != nullptr ? p->document : nullptr; }

std::string XMLParserCopyErrorDescription(const XMLParser* p) {
  return p != nullptr ? p->error : std::string();
}

// Frees only the parser; the structures the callbacks made, document included, stay with the
// caller.
void XMLParserRelease(XMLParser* p) { delete p; }

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at text[at], or 0 for a byte that starts none.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // Bytes are read as unsigned so comparisons with 0x80 and above hold whatever the sign of char.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 to 0xFF values above U+10FFFF, so they
  // fall to the final else.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // With E0 a second byte below A0 would be an overlong form; F0 below 90 likewise.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    // F4 with a second byte above 8F would pass U+10FFFF.
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid.
  if (at + n > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  // U+FFFE and U+FFFF are no characters a document may hold.
  if (c == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE) return 0;
  return n;
}

}  // namespace

std::string XMLEscaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    // For "é<" the two bytes of é are copied whole, then "<" becomes "&lt;".
    const std::size_t n = Utf8Length(text, at);
    // An invalid byte is replaced alone and scanning resumes at the next byte: a lone 0xC3
    // followed by "A" gives U+FFFD then "A".
    if (n == 0) {
      out += kReplacement;
      ++at;
      continue;
    }
    if (n > 1) {
      out += text.substr(at, n);
      at += n;
      continue;
    }
    ++at;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
      case '\n':
        out += c;
        break;
      default:
        // Control bytes other than tab, CR and LF become U+FFFD; 0x7F is copied as it is.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace kv::panels
