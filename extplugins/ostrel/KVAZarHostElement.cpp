// The host element: one host dictionary as a node of the tree external
// plug-ins walk (the open projects, projects, bins, clips, sequences), with
// creation of bins and projects, interchange XML in and out, and selection.
#include "extplugins/ostrel/KVAZarHostElement.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "extplugins/interface/ZARResults.h"
#include "platform/panels/corvan.h"

namespace {

// This message class is passed to both QVDictSendMessage and QVFrontWindowSendMessage for item
// requests. The two capacities are the initial sizes of their parameter dictionaries.
constexpr int32_t kItemMessageClass = 49;
constexpr int32_t kOwnerParamsCapacity = 5;
constexpr int32_t kFrontParamsCapacity = 4;
// These are the values of an item's "subtype" key. Each value that type does not list answers
// "unknown".
constexpr int32_t kSubtypeProject = 3;
constexpr int32_t kSubtypeClip = 4;
constexpr int32_t kSubtypeSubclip = 5;
constexpr int32_t kSubtypeBin = 19;
constexpr int32_t kSubtypeSequence = 20;
// Every selected item of the sequence, whatever its track.
constexpr int32_t kPartialSelectionWalk = 18;
// A bound on walks up the tree, which a cycle in a damaged tree could
// otherwise keep going for ever.
constexpr int kMaxDepth = 4096;

// Projects and bins are the only subtypes that isContainer, hasPartialSelection and selectElement
// treat as holding children.
bool IsContainerSubtype(int32_t subtype) {
  return subtype == kSubtypeProject || subtype == kSubtypeBin;
}

// The root's "media" (the open projects): a new reference, or none.
QVDictInt* CopyOpenProjects() {
  QVDictInt* media = nullptr;
  // On failure the result is null, so the caller can always release it.
  if (QVDictGetValue(-1, &media, kQVTypeDict, "media") != kQVNoErr) return nullptr;
  return media;
}

int32_t PartialSelectionCallback(QVDictInt*, void* context, ItemIterateInfoRec*) {
  *static_cast<bool*>(context) = true;
  return 0;
}

bool TypeIs(KVAZarHostElement* element, const char* type) {
  // Passing 0 asks for the specific type ("project", "bin", and so on) rather than the generic
  // one.
  const char* answered = element->type(0);
  return answered != nullptr && std::strcmp(answered, type) == 0;
}

}  // namespace

// The element takes its own reference to the dictionary, which the destructor gives back.
// NewEmptyElement builds an element over no dictionary, which is why the methods check for null.
KVAZarHostElement::KVAZarHostElement(QVDictInt* dictionary)
    : hostDictReference_(dictionary != nullptr ? static_cast<QVDictInt*>(QVMemoryPtrUse(dictionary))
                                               : nullptr) {}

KVAZarHostElement::~KVAZarHostElement() { QVMemoryPtrRelease(hostDictReference_); }

KVAZarHostElement* KVAZarHostElement::initWithDict(QVDictInt* dictionary) {
  if (dictionary == nullptr) return nullptr;
  return new KVAZarHostElement(dictionary);
}

KVAZarHostElement* KVAZarHostElement::elementWithDict(QVDictInt* dictionary) {
  KVAZarHostElement* element = initWithDict(dictionary);
  if (element != nullptr) element->Autorelease();
  return element;
}

// An element made this way answers empty, false or null to the queries that check for a missing
// dictionary.
kv::objects::Object* KVAZarHostElement::NewEmptyElement(const kv::objects::Class&) {
  return new KVAZarHostElement(nullptr);
}

const kv::objects::Class* KVAZarHostElement::ObjectClass() const {
  static const kv::objects::Class elementClass(
      kv::objects::ClassDescription{
          "KVAZarHostElement",
          {&ZARHostElementProtocol::ProtocolIdentity(),
           &ZARDataInterchangePrivateDictAccessProtocol::ProtocolIdentity()},
          &KVAZarHostElement::NewEmptyElement},
      nullptr);
  return &elementClass;
}

bool KVAZarHostElement::readSubtype(int32_t* subtype) const {
  if (hostDictReference_ == nullptr) return false;
  return QVDictGetValue(hostDictReference_, subtype, kQVTypeInt32, "subtype") == kQVNoErr;
}

KVAZarHostElement::OwnerAnswer KVAZarHostElement::copyOwner(QVDictInt** owner) const {
  *owner = nullptr;
  if (hostDictReference_ == nullptr) return kOwnerNone;
  QVDictInt* params = QVDictCreate(kOwnerParamsCapacity);
  // Type treats kOwnerNoParams like a failed request and falls back to the subtype. Selection,
  // parent lookup and selectElement handle it as a missing owner.
  if (params == nullptr) return kOwnerNoParams;
  OwnerAnswer answer = kOwnerNone;
  // The owner comes back under "returns"/"dict" in the parameters. Only that value survives the
  // release of the parameters, as a new reference.
  if (QVDictSendMessage(hostDictReference_, kItemMessageClass, kQVItemRequestOwner, params, 2, 0,
                        0) == kQVNoErr &&
      QVDictGetValueAtPath(params, owner, kQVTypeDict, "returns", "dict", 0) == kQVNoErr &&
      *owner != nullptr) {
    answer = kOwnerFound;
  }
  QVMemoryPtrRelease(params);
  return answer;
}

bool KVAZarHostElement::isRootElement() {
  if (hostDictReference_ == nullptr) return false;
  QVDictInt* media = CopyOpenProjects();
  // The root is recognised by pointer identity with the media dictionary, which is read afresh on
  // every call.
  const bool root = media != nullptr && media == hostDictReference_;
  QVMemoryPtrRelease(media);
  return root;
}

const char* KVAZarHostElement::name() {
  // Only a successful read is cached, so a later rename in the host is not seen. A failed read is
  // tried again on the next call.
  if (hasName_) return elementName_.c_str();
  if (hostDictReference_ == nullptr) return nullptr;
  char* text = nullptr;
  if (QVDictGetValue(hostDictReference_, &text, kQVTypeString, "name") != kQVNoErr ||
      text == nullptr) {
    return nullptr;
  }
  // The name is copied before the host string is released. elementName_ is set only once, so the
  // returned pointer stays valid while the element lives.
  elementName_ = text;
  hasName_ = true;
  QVMemoryPtrRelease(text);
  return elementName_.c_str();
}

const char* KVAZarHostElement::type(uint8_t generic) {
  // Only exactly 1 asks for the generic type; every other value asks for the specific one.
  const bool wantGeneric = generic == 1;
  // The root is tested before the subtype, so the open-projects list always answers "root".
  if (isRootElement()) return "root";
  int32_t subtype = 0;
  if (!readSubtype(&subtype)) return "unknown";
  switch (subtype) {
    case kSubtypeProject:
    case kSubtypeBin: {
      if (wantGeneric) return "container";
      QVDictInt* owner = nullptr;
      const OwnerAnswer answer = copyOwner(&owner);
      // A project owns itself. For example, a subtype-3 item whose owner is a different dictionary
      // answers "bin".
      const bool ownsItself = answer == kOwnerFound && owner == hostDictReference_;
      QVMemoryPtrRelease(owner);
      if (answer == kOwnerFound) return ownsItself ? "project" : "bin";
      // An item of no open project: what it is by its own subtype.
      return subtype == kSubtypeProject ? "project" : "bin";
    }
    case kSubtypeClip:
    case kSubtypeSubclip:
      return wantGeneric ? "element" : "clip";
    case kSubtypeSequence:
      return wantGeneric ? "element" : "sequence";
    default:
      return "unknown";
  }
}

bool KVAZarHostElement::isContainer() {
  if (isRootElement()) return true;
  int32_t subtype = 0;
  return readSubtype(&subtype) && IsContainerSubtype(subtype);
}

bool KVAZarHostElement::countChildren(int32_t* count) {
  *count = 0;
  if (hostDictReference_ == nullptr) return false;
  // The root's children are its own numbered entries, while any other item keeps them under
  // "children". On error the count is reset to 0.
  const int32_t err = isRootElement()
                          ? QVDictCountAtPath(hostDictReference_, 0, count, 0)
                          : QVDictCountAtPath(hostDictReference_, 0, count, "children", 0);
  if (err != kQVNoErr) *count = 0;
  return err == kQVNoErr;
}

QVDictInt* KVAZarHostElement::copyChild(int32_t index) {
  // Entries count from 1; 0 would end the key path and -1 name an append
  // position.
  if (hostDictReference_ == nullptr || index < 1) return nullptr;
  QVDictInt* child = nullptr;
  const int32_t err =
      isRootElement()
          ? QVDictGetValueAtPath(hostDictReference_, &child, kQVTypeDict, index, 0)
          : QVDictGetValueAtPath(hostDictReference_, &child, kQVTypeDict, "children", index, 0);
  return err == kQVNoErr ? child : nullptr;
}

int32_t KVAZarHostElement::childCount() {
  int32_t count = 0;
  // A failed count answers 0 children.
  countChildren(&count);
  return count;
}

ZARHostElementProtocol* KVAZarHostElement::childByIndex(int32_t index) {
  QVDictInt* child = copyChild(index);
  // elementWithDict takes its own reference, so the copy is released here. An index out of range
  // gives a null child and so a null element.
  KVAZarHostElement* element = elementWithDict(child);
  QVMemoryPtrRelease(child);
  return element;
}

// Occurrence counts same-name matches from 1, and any value up to 1 picks the first match. With
// children A, B, A and occurrence 2, the second match is found at j = 3.
ZARHostElementProtocol* KVAZarHostElement::childByName(const char* name, int32_t occurrence) {
  if (name == nullptr) return nullptr;
  int32_t count = 0;
  if (!countChildren(&count) || count < 1) return nullptr;
  char* wanted = QVStringCreate(0, name);
  if (wanted == nullptr) return nullptr;
  KVAZarHostElement* found = nullptr;
  int32_t matches = 0;
  // The loop stops as soon as a match is found.
  for (int32_t j = 1; j <= count && found == nullptr; ++j) {
    QVDictInt* child = copyChild(j);
    if (child == nullptr) continue;
    char* childName = nullptr;
    if (QVDictGetValue(child, &childName, kQVTypeString, "name") == kQVNoErr &&
        childName != nullptr && QVStringCompare(wanted, childName, 1) == 0) {
      ++matches;
      if (matches >= occurrence) found = elementWithDict(child);
    }
    // Both copies are released whether or not the name could be read.
    QVMemoryPtrRelease(childName);
    QVMemoryPtrRelease(child);
  }
  QVMemoryPtrRelease(wanted);
  return found;
}

ZARHostElementProtocol* KVAZarHostElement::parentElement() {
  QVDictInt* owner = nullptr;
  if (copyOwner(&owner) != kOwnerFound) return nullptr;
  // Because a project owns itself, a project's parent is the element itself. enclosingProject
  // stops at the type test before asking again, and kMaxDepth bounds other loops.
  ZARHostElementProtocol* parent = owner == hostDictReference_
                                       ? static_cast<ZARHostElementProtocol*>(this)
                                       : elementWithDict(owner);
  QVMemoryPtrRelease(owner);
  return parent;
}

KVAZarHostElement* KVAZarHostElement::openProjectsElement() {
  QVDictInt* media = CopyOpenProjects();
  KVAZarHostElement* root = elementWithDict(media);
  QVMemoryPtrRelease(media);
  return root;
}

ZARHostElementProtocol* KVAZarHostElement::rootElement() { return openProjectsElement(); }

namespace {

// A new bin (named when a name is given) appended to the container's
// children: a new reference, or none when any step failed (no bin is left
// half-placed).
QVDictInt* AddBin(QVDictInt* container, const char* name) {
  char* text = nullptr;
  if (name != nullptr) {
    text = QVStringCreate(0, name);
    if (text == nullptr) return nullptr;
  }
  // A null text makes an unnamed bin.
  QVDictInt* bin = QVBinCreate(text);
  QVMemoryPtrRelease(text);
  if (bin == nullptr) return nullptr;
  // An index of -1 appends the bin after the existing children. The key path ends at 0.
  if (QVDictSetValueAtPath(container, &bin, kQVTypeDict, "children", -1, 0) != kQVNoErr) {
    QVMemoryPtrRelease(bin);
    return nullptr;
  }
  return bin;
}

// A new project, named when a name is given: a new reference, or none.
QVDictInt* AddProject(const char* name) {
  QVDictInt* project = nullptr;
  if (QVBrowserCreateProject(1, &project, 0, 0) != kQVNoErr || project == nullptr) {
    QVMemoryPtrRelease(project);
    return nullptr;
  }
  if (name == nullptr) return project;
  char* text = QVStringCreate(0, name);
  // The rename runs inside a silent undo group, which is ended whatever the result.
  const bool grouped = QVUndoBegin(nullptr, kQVUndoSilent, 0) == kQVNoErr;
  const int32_t err =
      text != nullptr ? QVDictSetValue(project, &text, kQVTypeString, "name") : kQVErrMemory;
  if (grouped) QVUndoEnd(nullptr, 1);
  QVMemoryPtrRelease(text);
  // The project stays open (it is the host's now) even when its name could
  // not be set; the caller is told nothing was made as asked.
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(project);
    return nullptr;
  }
  return project;
}

// The project file at path opened: a new reference, or none.
QVDictInt* OpenProject(const char* path) {
  std::error_code ec;
  // A platform file reference names only an existing item.
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  // The catalog info is empty. Only the platform and name fields of the made spec are carried into
  // a fresh spec for opening.
  const CorvanFileRef reference{path};
  const CorvanCatalogInfo info{};
  QVFileSpec made{};
  if (QVFileSpecFromCatalogInfo(&reference, &info, &made) != kQVNoErr) return nullptr;
  QVFileSpec spec{};
  spec.platform = made.platform;
  spec.name = made.name;
  QVDictInt* project = nullptr;
  if (QVBrowserOpenProject(&spec, &project) != kQVNoErr) {
    QVMemoryPtrRelease(project);
    return nullptr;
  }
  return project;
}

}  // namespace

ZARHostElementProtocol* KVAZarHostElement::newContainer(const char* name, const char* path) {
  QVDictInt* made = nullptr;
  // At the root, a path opens an existing project file and no path creates a new project. Inside a
  // project or bin a bin is made. Any other element makes nothing and answers null.
  if (isRootElement()) {
    made = path != nullptr ? OpenProject(path) : AddProject(name);
  } else if (isContainer()) {
    // The path names project files only; a bin is made whatever it says.
    made = AddBin(hostDictReference_, name);
  }
  KVAZarHostElement* element = elementWithDict(made);
  QVMemoryPtrRelease(made);
  return element;
}

kv::objects::Data* KVAZarHostElement::retrieveXMLRepresentation(const char* rootKey, double version,
                                                                uint32_t) {
  if (rootKey == nullptr || hostDictReference_ == nullptr) return nullptr;
  // The export runs inside a silent undo group, which is closed only after the XML block has been
  // released.
  const bool grouped = QVUndoBegin(nullptr, kQVUndoSilent, 0) == kQVNoErr;
  void* xml = nullptr;
  const int32_t err = QVXMLExportItem(hostDictReference_, rootKey, version, 0, &xml);
  kv::objects::Data* data = nullptr;
  if (err == kQVNoErr && xml != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(xml);
    // The bytes are copied using the block's own size, so the host buffer can be released straight
    // after.
    data = new kv::objects::Data(std::vector<uint8_t>(bytes, bytes + QVMemoryPtrGetSize(xml)));
    data->Autorelease();
  }
  QVMemoryPtrRelease(xml);
  if (grouped) QVUndoEnd(nullptr, 1);
  return data;
}

int32_t KVAZarHostElement::newChildFromXML(kv::objects::Data* data, uint32_t,
                                           ZARHostElementProtocol** out) {
  // The output is cleared first, so it is null after every failure.
  if (out != nullptr) *out = nullptr;
  if (data == nullptr) return kZARMissingArgument;
  const std::vector<uint8_t>& bytes = data->Bytes();
  // The import takes a 32-bit length, so data longer than INT32_MAX is rejected rather than
  // truncated.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return kZARWrongType;
  // At the root no parent dictionary is passed; any other element passes its own dictionary as the
  // parent.
  QVDictInt* parent = isRootElement() ? nullptr : hostDictReference_;
  QVDictInt* node = nullptr;
  if (QVXMLImportData(bytes.data(), static_cast<int32_t>(bytes.size()), 0, parent, &node) !=
          kQVNoErr ||
      node == nullptr) {
    QVMemoryPtrRelease(node);
    return kZARWrongType;
  }
  if (out != nullptr) {
    *out = node == hostDictReference_ ? static_cast<ZARHostElementProtocol*>(this)
                                      : elementWithDict(node);
  }
  QVMemoryPtrRelease(node);
  return kZARSuccess;
}

bool KVAZarHostElement::hasPartialSelection() {
  int32_t subtype = 0;
  if (!readSubtype(&subtype)) return false;
  // Containers search their children, and sequences walk their items. Clips and all other items
  // answer false.
  if (IsContainerSubtype(subtype)) return scanContainerForSelection();
  if (subtype != kSubtypeSequence) return false;
  bool found = false;
  const int32_t err = QVClipIterateItems(hostDictReference_, PartialSelectionCallback, &found, 0, 0,
                                         kPartialSelectionWalk);
  return err == kQVNoErr && found;
}

bool KVAZarHostElement::scanContainerForSelection() {
  // An empty bin answers by its own selection, so any selected descendant in a project or bin
  // makes every container above it partially selected.
  const int32_t count = childCount();
  if (count <= 0) {
    // An empty project has nothing selected inside it; asking whether the
    // project is selected would ask this again.
    if (TypeIs(this, "project")) return false;
    return isSelected();
  }
  for (int32_t i = 1; i <= count; ++i) {
    auto* child = static_cast<KVAZarHostElement*>(childByIndex(i));
    if (child != nullptr && child->scanContainerForSelection()) return true;
  }
  return false;
}

KVAZarHostElement* KVAZarHostElement::enclosingProject() {
  KVAZarHostElement* element = this;
  // The walk starts at the element itself and climbs through parentElement at most kMaxDepth
  // times.
  for (int depth = 0; element != nullptr && depth < kMaxDepth; ++depth) {
    if (TypeIs(element, "project")) return element;
    element = static_cast<KVAZarHostElement*>(element->parentElement());
  }
  return nullptr;
}

bool KVAZarHostElement::isSelected() {
  if (hostDictReference_ == nullptr) return false;
  const bool isProject = TypeIs(this, "project");
  // Only non-projects climb, up to the nearest project, and an ancestor sequence answers false.
  if (!isProject) {
    // Items inside a sequence are the timeline's, never the browser's.
    auto* ancestor = static_cast<KVAZarHostElement*>(parentElement());
    for (int depth = 0; ancestor != nullptr && depth < kMaxDepth; ++depth) {
      if (TypeIs(ancestor, "sequence")) return false;
      if (TypeIs(ancestor, "project")) break;
      ancestor = static_cast<KVAZarHostElement*>(ancestor->parentElement());
    }
  }
  QVDictInt* frontOwner = nullptr;
  // The front window is asked for its total and then its owner. frontOwner stays null unless all
  // three steps succeed, and otherwise holds a new reference.
  if (QVDictInt* params = QVDictCreate(kFrontParamsCapacity)) {
    if (QVFrontWindowSendMessage(kItemMessageClass, kQVFrontRequestTotal, params) == kQVNoErr &&
        QVFrontWindowSendMessage(kItemMessageClass, kQVFrontRequestOwner, params) == kQVNoErr &&
        QVDictGetValueAtPath(params, &frontOwner, kQVTypeDict, "returns", "dict", 0) != kQVNoErr) {
      frontOwner = nullptr;
    }
    QVMemoryPtrRelease(params);
  }
  bool selected = false;
  // Nothing counts as selected unless the element's project is the one owning the front window.
  KVAZarHostElement* project = enclosingProject();
  if (project != nullptr && frontOwner != nullptr && project->hostDictReference_ == frontOwner) {
    if (isProject) {
      // A project counts as selected only when nothing inside it is selected. For an empty
      // project, scanContainerForSelection answers false without asking isSelected again.
      selected = !hasPartialSelection();
    } else {
      uint8_t flag = 0;
      selected =
          QVDictGetValue(hostDictReference_, &flag, kQVTypeBool, "select") == kQVNoErr && flag != 0;
    }
  }
  QVMemoryPtrRelease(frontOwner);
  return selected;
}

int32_t KVAZarHostElement::selectElement() {
  int32_t subtype = 0;
  if (!readSubtype(&subtype)) return kZARWrongType;
  if (IsContainerSubtype(subtype)) {
    QVDictInt* owner = nullptr;
    const OwnerAnswer answer = copyOwner(&owner);
    // Only a project owns itself, so this identifies the project case.
    const bool project = owner == hostDictReference_;
    QVMemoryPtrRelease(owner);
    // A project is never selected in its own window.
    if (answer != kOwnerFound || project) return kZARWrongType;
  }
  // The host marks items of the browser in front only; an item it refused is
  // not reported as marked.
  const uint8_t one = 1;
  return QVDictSetValue(hostDictReference_, &one, kQVTypeBool, "selected") == kQVNoErr
             ? kZARSuccess
             : kZARWrongType;
}
