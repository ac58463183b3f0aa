// The host's project data as external plug-ins see it: a tree of host
// elements (the open projects, a project, a bin, a clip, a sequence), and the
// raw access to host dictionaries and file records that plug-ins handed one
// may use.
//
// Elements that methods answer live for the duration of the call that
// answered them; a plug-in that keeps one retains it through its object
// (dynamic_cast<kv::objects::Object*>). Texts are UTF-8; "paths" are file
// system paths. Texts an element answers stay valid while the element lives.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_ZARHOSTELEMENTPROTOCOL_H
#define KAVANTA_EXTPLUGINS_INTERFACE_ZARHOSTELEMENTPROTOCOL_H

#include <cstdint>

#include "platform/objects/kvobjects.h"

// The host objects the raw access hands out, by the interface's names.
struct QVDictInt;
struct QVFileRec;
using KVDictInt = QVDictInt;
using KVFileRec = QVFileRec;

// Value types of the raw access (the host type each stands for is in the
// host's type table, typeArray).
enum ZARValueType : int32_t {
  kZARTypeDictionary = 0,  // KVDictInt*
  kZARTypeInt32 = 1,
  kZARTypeFloat32 = 2,
  kZARTypeFloat64 = 3,
  kZARTypeBoolean = 4,  // one byte
  kZARTypeTime = 5,     // 16 bytes
  kZARTypeFileRec = 6,  // KVFileRec*
  kZARTypeFlag = 7,     // no value
  kZARTypeCString = 8,  // const char*
  kZARTypeRenderQuality = 9,
  kZARTypeLast = 16
};

// Export flags of the movie and stream exports.
enum ZARExportFlags : uint32_t {
  kZARExportChannelsMask = 0x3,  // 1: both, 2: video only, 3: audio only
  kZARExportSelfContained = 0x4,
  kZARExportRecompress = 0x8,
  kZARExportUseInOut = 0x10,
  kZARExportMarkersMask = 0x3C0,
};

// A platform file specification as the raw access hands it out.
struct ZARFileSpec {
  int32_t kind;  // 1 to 5, or 6 for any other
  int16_t volume;
  int32_t parentID;
  unsigned char name[64];  // length-prefixed
  uint32_t value;
};

class KV_OBJECTS_API ZARHostElementProtocol {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARHostElementProtocol");
  }

  // The item's name; null while it has none.
  virtual const char* name() = 0;
  // "project", "bin", "root", "clip", "sequence" or "unknown"; with
  // `generic` 1, "container", "root", "element" or "unknown".
  virtual const char* type(uint8_t generic) = 0;
  virtual bool isContainer() = 0;
  virtual int32_t childCount() = 0;
  // Children count from 1.
  virtual ZARHostElementProtocol* childByIndex(int32_t index) = 0;
  // The `occurrence`-th child of that name, letter case ignored (0 and 1 both
  // the first).
  virtual ZARHostElementProtocol* childByName(const char* name, int32_t occurrence) = 0;
  virtual ZARHostElementProtocol* parentElement() = 0;
  // The open projects.
  virtual ZARHostElementProtocol* rootElement() = 0;
  // A new bin in a project or bin; on the root, a new project (named), or the
  // project file at `path` opened.
  virtual ZARHostElementProtocol* newContainer(const char* name, const char* path) = 0;
  // The item's interchange XML under the root key; null on failure.
  virtual kv::objects::Data* retrieveXMLRepresentation(const char* rootKey, double version,
                                                       uint32_t flags) = 0;
  // Imports interchange XML into this element: 0, 1 when the host refused,
  // 7 without data. `out`, when given, receives the new node's element.
  virtual int32_t newChildFromXML(kv::objects::Data* data, uint32_t flags,
                                  ZARHostElementProtocol** out) = 0;
  // Writes the item as a movie file at `path` (which must not exist).
  virtual int32_t exportVistraMovie(const char* path, const char* preset, uint32_t flags) = 0;
  virtual bool isSelected() = 0;
  virtual bool hasPartialSelection() = 0;
  // 0 when the item was marked selected, else 1.
  virtual int32_t selectElement() = 0;
  // Properties: "sequencePresetName" and "sequencePresetSequence".
  virtual int32_t countPropertiesByType(const char* type) = 0;
  virtual kv::objects::Data* retrievePropertyWithIndex(const char* type, int32_t index) = 0;
  virtual kv::objects::Data* retrievePropertyWithName(const char* type, const char* name) = 0;
  // Streams the exported movie's bytes to `function` (the host's stream
  // export function type) with `refCon`.
  virtual int32_t exportLongGOPMediaStream(void* function, void* refCon, const char* preset,
                                           uint32_t flags) = 0;
  virtual int32_t exportMediaStream(void* function, void* refCon, const char* preset,
                                    uint32_t flags) = 0;

 protected:
  virtual ~ZARHostElementProtocol() = default;
};

// Raw access for plug-ins that were handed a host dictionary or file record.
// Values that gets hand out are borrowed: they stay valid while the
// dictionary they came from holds them. Results are ZARResult codes.
class KV_OBJECTS_API ZARDataInterchangePrivateDictAccessProtocol {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARDataInterchangePrivateDictAccessProtocol");
  }
  virtual KVDictInt* elementGetDictionary(ZARHostElementProtocol* element) = 0;
  virtual ZARHostElementProtocol* dictGetElement(KVDictInt* dictionary) = 0;
  virtual int32_t dictGet(KVDictInt* dictionary, void* value, int32_t type, const char* name) = 0;
  // Copies at most 255 bytes and a NUL into `buffer`.
  virtual int32_t dictGetString(KVDictInt* dictionary, char* buffer, const char* name) = 0;
  virtual int32_t dictCountItems(KVDictInt* dictionary, int32_t* count) = 0;
  // List entries count from 1.
  virtual int32_t dictGetNthItem(KVDictInt* dictionary, void* value, int32_t type,
                                 int32_t index) = 0;
  virtual int32_t fileGetSpec(KVFileRec* file, ZARFileSpec* spec) = 0;
  virtual int32_t fileGetInfo(KVFileRec* file, KVDictInt** info) = 0;
  // Copies at most 255 bytes and a NUL into `name`.
  virtual int32_t fileGetName(KVFileRec* file, char* name) = 0;
  virtual int32_t dictDumpToFile(KVDictInt* dictionary) = 0;

 protected:
  virtual ~ZARDataInterchangePrivateDictAccessProtocol() = default;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_ZARHOSTELEMENTPROTOCOL_H
