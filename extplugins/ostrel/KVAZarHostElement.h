// The host element: one host dictionary (the open projects, a project, a bin,
// a clip, a sequence) as external plug-ins see it, and the small tables of
// the external interface.
#ifndef KAVANTA_EXTPLUGINS_OSTREL_KVAZARHOSTELEMENT_H
#define KAVANTA_EXTPLUGINS_OSTREL_KVAZARHOSTELEMENT_H

#include <cstdint>
#include <string>

#include "extplugins/interface/ZARHostElementProtocol.h"
#include "extplugins/ostrel/ostrel_private.h"
#include "host/QVHost.h"
#include "platform/objects/kvobjects.h"

// Host value type of each interface value type 0 to 16.
OSTREL_EXPORT const int32_t typeArray[17];

// Host result to interface result: 0 → 0, 34 → 3, 35 → 1, 47 → 4, 1 → 5,
// any other → 6.
int32_t HostErrorToApiError(int32_t hostError);

// Drops the reference a get of `hostType` handed out into `value` (types 0,
// 12 and 31 hold one; other types hold none), so that raw gets hand out
// values borrowed from the dictionary they came from.
void ReleaseDictValue(void* value, int32_t hostType);

// The sequence-preset properties the element and the data-interchange
// services both serve: "sequencePresetName" and "sequencePresetSequence".
// Data objects are autoreleased; null for every failure.
int32_t CountPresetProperties(const char* type);
kv::objects::Data* RetrievePresetPropertyWithIndex(const char* type, int32_t index);
kv::objects::Data* RetrievePresetPropertyWithName(const char* type, const char* name);

class KVAZarHostElement : public kv::objects::Object,
                          public ZARHostElementProtocol,
                          public ZARDataInterchangePrivateDictAccessProtocol {
 public:
  // An autoreleased element holding its own reference to `dictionary`; null
  // for a null dictionary.
  static KVAZarHostElement* elementWithDict(QVDictInt* dictionary);
  // A new element (one reference, the caller's); null for a null dictionary.
  static KVAZarHostElement* initWithDict(QVDictInt* dictionary);
  // An autoreleased element over the open projects; null when there are none.
  static KVAZarHostElement* openProjectsElement();

  QVDictInt* hostDictionary() const { return hostDictReference_; }
  bool scanContainerForSelection();
  // True only for the element over the open projects (the root's "media").
  bool isRootElement();

  const kv::objects::Class* ObjectClass() const override;

  // ZARHostElementProtocol
  const char* name() override;
  const char* type(uint8_t generic) override;
  bool isContainer() override;
  int32_t childCount() override;
  ZARHostElementProtocol* childByIndex(int32_t index) override;
  ZARHostElementProtocol* childByName(const char* name, int32_t occurrence) override;
  ZARHostElementProtocol* parentElement() override;
  ZARHostElementProtocol* rootElement() override;
  ZARHostElementProtocol* newContainer(const char* name, const char* path) override;
  kv::objects::Data* retrieveXMLRepresentation(const char* rootKey, double version,
                                               uint32_t flags) override;
  int32_t newChildFromXML(kv::objects::Data* data, uint32_t flags,
                          ZARHostElementProtocol** out) override;
  int32_t exportVistraMovie(const char* path, const char* preset, uint32_t flags) override;
  bool isSelected() override;
  bool hasPartialSelection() override;
  int32_t selectElement() override;
  int32_t countPropertiesByType(const char* type) override;
  kv::objects::Data* retrievePropertyWithIndex(const char* type, int32_t index) override;
  kv::objects::Data* retrievePropertyWithName(const char* type, const char* name) override;
  int32_t exportLongGOPMediaStream(void* function, void* refCon, const char* preset,
                                   uint32_t flags) override;
  int32_t exportMediaStream(void* function, void* refCon, const char* preset,
                            uint32_t flags) override;

  // ZARDataInterchangePrivateDictAccessProtocol
  KVDictInt* elementGetDictionary(ZARHostElementProtocol* element) override;
  ZARHostElementProtocol* dictGetElement(KVDictInt* dictionary) override;
  int32_t dictGet(KVDictInt* dictionary, void* value, int32_t type, const char* name) override;
  int32_t dictGetString(KVDictInt* dictionary, char* buffer, const char* name) override;
  int32_t dictCountItems(KVDictInt* dictionary, int32_t* count) override;
  int32_t dictGetNthItem(KVDictInt* dictionary, void* value, int32_t type, int32_t index) override;
  int32_t fileGetSpec(KVFileRec* file, ZARFileSpec* spec) override;
  int32_t fileGetInfo(KVFileRec* file, KVDictInt** info) override;
  int32_t fileGetName(KVFileRec* file, char* name) override;
  int32_t dictDumpToFile(KVDictInt* dictionary) override;

 private:
  explicit KVAZarHostElement(QVDictInt* dictionary);
  ~KVAZarHostElement() override;

  static kv::objects::Object* NewEmptyElement(const kv::objects::Class& cls);
  // The item's "subtype"; false when it cannot be read.
  bool readSubtype(int32_t* subtype) const;
  // What the owner request answered: kOwnerFound with a new reference to the
  // owner (a project owns itself), kOwnerNone when the request failed.
  enum OwnerAnswer { kOwnerFound, kOwnerNone, kOwnerNoParams };
  OwnerAnswer copyOwner(QVDictInt** owner) const;
  // The children: the entries of the open-projects list for the root, else
  // the item's "children".
  bool countChildren(int32_t* count);
  QVDictInt* copyChild(int32_t index);
  // The nearest element upwards (the element itself included) whose type is
  // "project"; null when there is none.
  KVAZarHostElement* enclosingProject();
  int32_t getValue(QVDictInt* dictionary, void* value, int32_t type, const char* name,
                   int32_t index);

  QVDictInt* hostDictReference_ = nullptr;
  std::string elementName_;
  bool hasName_ = false;
};

#endif  // KAVANTA_EXTPLUGINS_OSTREL_KVAZARHOSTELEMENT_H
