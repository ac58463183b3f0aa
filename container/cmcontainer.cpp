// Opening and closing containers: binding a container to its type's handlers, reading and checking
// the label and TOC object 1, defining the predefined objects, and writing names, TOC, back
// patches and label at close.
//
// A container opened over an existing file for writing never cuts that file at open: new data,
// names, TOC and label go after what is there, and when the close fails or the container is
// aborted the file is cut back to its size at open, so the previous container stays intact.
#include <array>
#include <cstring>

#include "container/CMPrivate.h"

namespace {

constexpr std::size_t kOperationCount = 17;

// Operation names in the order they are asked for.
constexpr std::array<const char*, kOperationCount> kOperationNames = {
    "Tamrik:OpenStream",                       // 0  always required
    "Tamrik:CloseStream",                      // 1  always required
    "Tamrik:FlushStream",                      // 2  optional
    "Tamrik:SetPosStream",                     // 3  always required
    "Tamrik:GetPosStream",                     // 4  always required
    "Tamrik:ReadStream",                       // 5  required for reading
    "Tamrik:WriteStream",                      // 6  required for writing
    "Tamrik:EofStream",                        // 7  optional
    "Tamrik:TruncateStream",                   // 8  optional
    "Tamrik:SizeStream",                       // 9  always required
    "Tamrik:ReadLabel",                        // 10 required for reading
    "Tamrik:WriteLabel",                       // 11 required for writing
    "Tamrik:ReturnParentValue",                // 12 optional
    "Tamrik:ReturnContainerName",              // 13 optional
    "Tamrik:TargetContainerDynamicValueType",  // 14 optional
    "Tamrik:ExtractData",                      // 15 always required
    "Tamrik:FormatData",                       // 16 always required
};

enum class Need { kAlways, kReading, kWriting, kOptional };

// When each operation above is required.
constexpr std::array<Need, kOperationCount> kOperationNeed = {
    Need::kAlways,    // OpenStream
    Need::kAlways,    // CloseStream
    Need::kOptional,  // FlushStream
    Need::kAlways,    // SetPosStream
    Need::kAlways,    // GetPosStream
    Need::kReading,   // ReadStream
    Need::kWriting,   // WriteStream
    Need::kOptional,  // EofStream
    Need::kOptional,  // TruncateStream
    Need::kAlways,    // SizeStream
    Need::kReading,   // ReadLabel
    Need::kWriting,   // WriteLabel
    Need::kOptional,  // ReturnParentValue
    Need::kOptional,  // ReturnContainerName
    Need::kOptional,  // TargetContainerDynamicValueType
    Need::kAlways,    // ExtractData
    Need::kAlways,    // FormatData
};

template <typename T>
void Take(T& slot, CMHandlerAddr address) {
  slot = reinterpret_cast<T>(address);
}

void StoreHandler(ContainerHandlers& h, std::size_t i, CMHandlerAddr a) {
  switch (i) {
    case 0:
      Take(h.openStream, a);
      break;
    case 1:
      Take(h.closeStream, a);
      break;
    case 2:
      Take(h.flushStream, a);
      break;
    case 3:
      Take(h.setPosStream, a);
      break;
    case 4:
      Take(h.getPosStream, a);
      break;
    case 5:
      Take(h.readStream, a);
      break;
    case 6:
      Take(h.writeStream, a);
      break;
    case 7:
      Take(h.eofStream, a);
      break;
    case 8:
      Take(h.truncateStream, a);
      break;
    case 9:
      Take(h.sizeStream, a);
      break;
    case 10:
      Take(h.readLabel, a);
      break;
    case 11:
      Take(h.writeLabel, a);
      break;
    case 12:
      Take(h.returnParentValue, a);
      break;
    case 13:
      Take(h.returnContainerName, a);
      break;
    case 14:
      Take(h.targetContainerDynamicValueType, a);
      break;
    case 15:
      Take(h.extractData, a);
      break;
    case 16:
      Take(h.formatData, a);
      break;
    default:
      break;
  }
}

void ReportNoContainer(CMSession session, CMErrorNbr error,
                       std::initializer_list<const char*> inserts) {
  cmReportError(session, nullptr, error, inserts);
}

// Names of the updating use flags set, joined by ", ".
void UpdatingFlagNames(CMContainerUseMode flags, char* out, std::size_t size) {
  out[0] = '\0';
  struct Named {
    CMContainerUseMode flag;
    const char* name;
  };
  constexpr std::array<Named, 3> kNames = {{{kCMConverting, "kCMConverting"},
                                            {kCMUpdateByAppend, "kCMUpdateByAppend"},
                                            {kCMUpdateTarget, "kCMUpdateTarget"}}};
  for (const Named& n : kNames) {
    if ((flags & n.flag) == 0) continue;
    if (out[0] != '\0') std::strncat(out, ", ", size - std::strlen(out) - 1);
    std::strncat(out, n.name, size - std::strlen(out) - 1);
  }
}

void MagicAsText(const unsigned char* magic, char* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < kCMMagicLength; ++i) {
    out[2 * i] = kHex[magic[i] >> 4];
    out[2 * i + 1] = kHex[magic[i] & 15];
  }
  out[2 * kCMMagicLength] = '\0';
}

void UnbindFromParent(CMContainer container, bool aborting) {
  ValueHeader* parent = container->parentValue;
  if (parent == nullptr) return;
  CMContainer parentContainer = parent->container;
  if (container->embeddingCell != nullptr) {
    cmDeleteListCell(&parentContainer->embeddedContainers, container->embeddingCell);
    CMFree(parentContainer, container->embeddingCell, parentContainer->session);
    container->embeddingCell = nullptr;
  }
  parent->flags &= static_cast<std::uint16_t>(~kValEmbedded);
  if (parent->property != nullptr) {
    parent->property->object->flags &= static_cast<std::uint16_t>(~kObjProtected);
  }
  if (!aborting) {
    parentContainer->physicalEnd = parentContainer->handler.sizeStream(parentContainer->stream);
  }
  container->parentValue = nullptr;
}

// Frees everything a container holds and the record itself; the stream is closed when open.
void FreeContainer(CMContainer container) {
  CMSession session = container->session;
  UnbindFromParent(container, true);  // an open that failed after binding
  cmFreeAllIOBuffers(container);
  if (container->namesApart && container->ownNames != nullptr)
    cmFreeAllGlobalNames(&container->ownNames);
  if (container->names != nullptr) cmFreeAllGlobalNames(&container->names);
  if (container->ownIndex != nullptr && container->ownIndex != container->index) {
    cmFreeTOC(container, &container->ownIndex);
  }
  if (container->index != nullptr) cmFreeTOC(container, &container->index);
  if (container->streamOpen) {
    container->streamOpen = 0;
    container->handler.closeStream(container->stream);
  }
  if (session->freeCtrMemory != nullptr) session->freeCtrMemory(container);
  if (cmGetCellPosition(&session->openContainers, container) != 0) {
    cmDeleteListCell(&session->openContainers, container);
  }
  container->self = nullptr;
  CMFree(nullptr, container, session);
}

// Cuts a file opened over existing content back to its size at open. A new file whose close
// failed is cut back to nothing: its values may already be in it, without the TOC and label that
// make them a container. (A new container aborted on purpose keeps what was written, for the
// caller that aborted it.)
void RestoreExistingFile(CMContainer container, bool closeFailed) {
  if (!container->streamOpen) return;
  if (!container->overExistingFile && !closeFailed) return;
  if (container->handler.truncateStream != nullptr) {
    container->handler.truncateStream(container->stream,
                                      container->overExistingFile ? container->sizeAtOpen : 0);
  }
}

// What every way of opening shares: the control block, the handlers the use mode needs (all of
// them, or the container is refused), the index, the global names and the open stream.
CMContainer OpenCommon(CMSession session, CMRefCon attributes, const char* typeName,
                       CMContainerUseMode useFlags, CMGeneration generation,
                       CMContainerFlags containerFlags) {
  auto* container = static_cast<CMContainer>(CMMalloc(nullptr, sizeof(CMContainer_), session));
  if (container == nullptr) {
    ReportNoContainer(session, 5, {typeName});
    return nullptr;
  }
  std::memset(container, 0, sizeof(CMContainer_));
  container->session = session;
  container->self = container;
  container->target = container;
  container->defining = 0;
  cmInitList(&container->deletedValues);
  cmInitList(&container->embeddedContainers);
  cmInitList(&container->ioBuffers);

  MetaHandlerEntry* entry = cmLookupMetaHandler(typeName, session);
  if (entry == nullptr || entry->metaHandler == nullptr) {
    ReportNoContainer(session, entry == nullptr ? 6 : 8, {typeName});
    CMFree(nullptr, container, session);
    return nullptr;
  }
  container->metaHandler = entry;

  const bool writing = (useFlags & (kCMWriting | kCMReuseFile)) != 0;
  char* missing = nullptr;
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    CMHandlerAddr address = entry->metaHandler(nullptr, kOperationNames[i]);
    StoreHandler(container->handler, i, address);
    const Need need = kOperationNeed[i];
    const bool required = need == Need::kAlways || (need == Need::kWriting && writing) ||
                          (need == Need::kReading && !writing);
    if (address != nullptr || !required) continue;
    if (missing == nullptr) {
      missing = static_cast<char*>(CMMalloc(nullptr, kCMMessageWorkArea, session));
      if (missing == nullptr) {
        ReportNoContainer(session, 80, {typeName});
        CMFree(nullptr, container, session);
        return nullptr;
      }
      missing[0] = '\0';
    } else {
      std::strncat(missing, ", ", kCMMessageWorkArea - std::strlen(missing) - 1);
    }
    std::strncat(missing, kOperationNames[i], kCMMessageWorkArea - std::strlen(missing) - 1);
  }
  if (missing != nullptr) {
    ReportNoContainer(session, 9, {missing});
    CMFree(nullptr, missing, session);
    CMFree(nullptr, container, session);
    return nullptr;
  }

  // Update layers reach their target container through a dynamic value and a target handler set
  // registered as "Tamrik:Target_Handlers_TypeName"; no caller has one, and a layer is not built
  // half way over a file it could not finish: refused.
  if ((useFlags & (kCMUpdateByAppend | kCMUpdateTarget)) != 0) {
    const bool noTypeHandler = (useFlags & kCMUpdateTarget) != 0 &&
                               container->handler.targetContainerDynamicValueType == nullptr;
    cmError(container, noTypeHandler ? 98 : 99, {typeName});
    CMFree(nullptr, container, session);
    return nullptr;
  }

  container->index = cmCreateTOC(session->indexSize, container);
  container->ownIndex = container->index;
  if (container->index == nullptr) {
    ReportNoContainer(session, 10, {typeName});
    FreeContainer(container);
    return nullptr;
  }
  container->names = cmCreateGlobalNameTbl(container);
  container->ownNames = container->names;
  if (container->names == nullptr) {
    ReportNoContainer(session, 89, {typeName});
    FreeContainer(container);
    return nullptr;
  }
  std::memcpy(container->magic, kCMMagicBytes, kCMMagicLength);
  container->magic[kCMMagicLength] = '\0';
  container->majorVersion = kCMMajorVersion;
  container->minorVersion = kCMMinorVersion;
  container->containerFlags = containerFlags;
  container->generation = generation;
  container->tocBufferSize = kCMDefaultTOCBufferSize;
  container->nextUserObjectID = kCMMinUserObjectID;
  container->useFlags = useFlags;
  container->dataAlignment = 1;

  const ContainerHandlers& h = container->handler;
  const char* mode = "rb";
  bool overExisting = false;
  if ((useFlags & (kCMConverting | kCMAppendToFile)) != 0) {
    mode = "rb+";
    overExisting = true;
    container->useFlags |= kCMWriting;
  } else if ((useFlags & kCMWriting) != 0) {
    mode = "wb+";
  } else {
    container->stubReading = 1;
    if ((useFlags & kCMReuseFile) != 0) {
      mode = "rb+";
      container->useFlags |= kCMWriting;
    }
  }
  container->stream = h.openStream(attributes, mode);
  if (container->stream == nullptr) {
    FreeContainer(container);
    return nullptr;
  }
  container->streamOpen = 1;
  if (overExisting) {
    const CMSize size = h.sizeStream(container->stream);
    container->physicalEnd = container->logicalEnd = container->sizeLimit = size;
    container->sizeAtOpen = size;
    container->overExistingFile = 1;
  }
  return container;
}

// An existing container's label (its magic, version and where its TOC lies), then its TOC.
bool ReadLabelAndTOC(CMContainer container) {
  const ContainerHandlers& h = container->handler;
  char magic[kCMMagicLength + 1] = {};
  CMContainerFlags flags = 0;
  CMSize32 bufferKB = 0;
  CMSize32 major = 0;
  CMSize32 minor = 0;
  CMSize tocOffset = 0;
  CMSize tocSize = 0;
  h.readLabel(container->stream, magic, &flags, &bufferKB, &major, &minor, &tocOffset, &tocSize);
  if (std::memcmp(magic, kCMMagicBytes, kCMMagicLength) != 0) {
    char expected[2 * kCMMagicLength + 1];
    char got[2 * kCMMagicLength + 1];
    MagicAsText(kCMMagicBytes, expected);
    MagicAsText(reinterpret_cast<const unsigned char*>(magic), got);
    cmError(container, 12, {CMReturnContainerName(container), expected, got});
    return false;
  }
  if (major > kCMMajorVersion || (major == kCMMajorVersion && minor != kCMMinorVersion)) {
    cmError(container, 13,
            {CMReturnContainerName(container), "2", "0", cmUDec(major).text, cmUDec(minor).text});
    return false;
  }
  container->majorVersion = static_cast<std::uint16_t>(major);
  container->minorVersion = static_cast<std::uint16_t>(minor);
  container->containerFlags = flags;
  if (major == kCMMajorVersion) container->tocBufferSize = bufferKB * 1024;
  const CMSize size = h.sizeStream(container->stream);
  container->physicalEnd = size;
  container->sizeLimit = size;
  container->logicalEnd = tocOffset;
  container->tocOffset = tocOffset;
  container->tocSize = tocSize;
  // The TOC must lie within the file, before the label.
  const CMSize room = size < kCMLabelSize ? 0 : size - kCMLabelSize;
  if (!(tocSize <= room && tocOffset <= room - tocSize)) {
    cmError(container, 14, {CMReturnContainerName(container)});
    return false;
  }
  return cmReadTOC(container, tocOffset, tocSize) != 0;
}

// Binds a container that lives in a value of another container to that value.
bool BindToParent(CMContainer container) {
  if (container->handler.returnParentValue == nullptr) return true;
  ValueHeader* parent = container->handler.returnParentValue(container->stream);
  if (parent == nullptr) return true;
  CMContainer parentContainer = parent->container;
  const bool writing = cmIsWriting(container);
  if (writing && parent->size != 0) {
    cmError(container, 44, {CMReturnContainerName(container)});
    return false;
  }
  if (!writing && parent->size == 0) {
    cmError(container, 71, {CMReturnContainerName(container)});
    return false;
  }
  if (writing != (cmIsWriting(parentContainer) != 0)) {
    cmError(container, 77,
            {CMReturnContainerName(container), CMReturnContainerName(parentContainer)});
    return false;
  }
  auto* cell = static_cast<EmbeddedContainerCell*>(
      CMMalloc(parentContainer, sizeof(EmbeddedContainerCell), parentContainer->session));
  if (cell == nullptr) {
    cmError(container, 72, {CMReturnContainerName(container)});
    return false;
  }
  cell->container = container;
  cmAppendListCell(&parentContainer->embeddedContainers, cell);
  parent->flags |= kValEmbedded;
  if (parent->property != nullptr) parent->property->object->flags |= kObjProtected;
  container->parentValue = parent;
  container->embeddingCell = cell;
  return true;
}

// Opening ends here: the container is bound to its parent value, gets its predefined objects and
// properties, and joins the session's open containers (above the one it is a layer over).
bool FinishOpening(CMContainer container) {
  container->defining = 1;
  if (!BindToParent(container)) return false;
  if (!cmDefinePredefinedObjects(container, container->generation)) return false;
  container->dynamicValueProperty = CMRegisterProperty(container, "Tamrik:Dynamic_Value");
  container->baseTypeProperty = CMRegisterProperty(container, "Tamrik:Type_BaseType");
  if (container->dynamicValueProperty == nullptr || container->baseTypeProperty == nullptr)
    return false;
  CMSession session = container->session;
  auto* previous = static_cast<CMContainer>(session->openContainers.tail);
  cmAppendListCell(&session->openContainers, container);
  if (previous != nullptr && previous->targetOpen) {
    previous->targetOpen = 0;
    container->target = previous->target;
    container->layerDepth = static_cast<std::uint16_t>(previous->layerDepth + 1);
  }
  return true;
}

// Defines one value of TOC object 1 and remembers its first segment.
ValueSegment* DefineTOCValue(CMContainer container, CMObjectID propertyID, bool immediate,
                             std::uint32_t datum) {
  ValueBytes bytes;
  if (immediate) {
    cmSetImmValueBytes(container, &bytes, kCMValueBytesImmediate4, datum, 4);
  } else {
    cmSetValueBytes(container, &bytes, kCMValueBytesOffset, 0, 0);
  }
  ValueHeader* value = nullptr;
  if (cmDefineObject(container, kCMTOCObjectID, propertyID, kCMTOCValueTypeID, &bytes,
                     container->generation, immediate ? kSegImmediate : kSegOffset,
                     kObjProtected | kObjObject, &value) == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  value->flags |= kValProtected;
  return static_cast<ValueSegment*>(value->segments.head);
}

bool DefineTOCObject1(CMContainer container) {
  container->seedSegment = DefineTOCValue(container, kCMTOCSeedProperty, true, kCMMinUserObjectID);
  container->minSeedSegment =
      DefineTOCValue(container, kCMTOCMinSeedProperty, true, kCMMinUserObjectID);
  container->tocSegment = DefineTOCValue(container, kCMTOCObjectProperty, false, 0);
  container->containerSegment = DefineTOCValue(container, kCMTOCContainerProperty, false, 0);
  container->deletedSegment = DefineTOCValue(container, kCMTOCDeletedProperty, true, 0);
  return container->seedSegment != nullptr && container->minSeedSegment != nullptr &&
         container->tocSegment != nullptr && container->containerSegment != nullptr &&
         container->deletedSegment != nullptr;
}

// The first segment of TOC object 1's property, when its first value has type 19 and a segment.
ValueSegment* TOCObject1Segment(CMObject_* object1, CMObjectID propertyID, bool* present) {
  PropertyEntry* property = cmGetObjectProperty(object1, propertyID);
  *present = property != nullptr;
  if (property == nullptr) return nullptr;
  auto* value = static_cast<ValueHeader*>(property->values.head);
  if (value == nullptr || value->typeID != kCMTOCValueTypeID || value->segments.head == nullptr)
    return nullptr;
  value->flags |= kValProtected;
  return static_cast<ValueSegment*>(value->segments.head);
}

bool CheckTOCObject1(CMContainer container) {
  CMObject_* object1 = cmFindObject(container->index, kCMTOCObjectID);
  if (object1 == nullptr) {
    cmError(container, 37, {CMReturnContainerName(container)});
    return false;
  }
  object1->flags |= kObjProtected;
  if ((object1->flags & kObjStub) != 0 && cmLoadUpStubObject(object1) == nullptr) return false;
  bool present = false;
  auto require = [&](CMObjectID propertyID, CMErrorNbr error) -> ValueSegment* {
    ValueSegment* segment = TOCObject1Segment(object1, propertyID, &present);
    if (segment == nullptr) cmError(container, error, {CMReturnContainerName(container)});
    return segment;
  };
  ValueSegment* seed = require(kCMTOCSeedProperty, 54);
  if (seed == nullptr) return false;
  if ((seed->flags & kSegImmediate) == 0 || seed->length != 4) {
    cmError(container, 54, {CMReturnContainerName(container)});
    return false;
  }
  const auto nextID = static_cast<CMObjectID>(cmGetNumber(seed->immediate, 4, 1));
  if (nextID != 0 && nextID < kCMMinUserObjectID) {
    cmError(container, 54, {CMReturnContainerName(container)});
    return false;
  }
  container->seedSegment = seed;
  container->generation = seed->value->generation;
  container->nextUserObjectID = nextID;
  if ((container->minSeedSegment = require(kCMTOCMinSeedProperty, 36)) == nullptr) return false;
  if ((container->tocSegment = require(kCMTOCObjectProperty, 64)) == nullptr) return false;
  if (container->tocSegment->length != container->tocSize) {
    cmError(container, 65, {CMReturnContainerName(container)});
    return false;
  }
  container->tocSegment->value->size = container->tocSize;
  if ((container->containerSegment = require(kCMTOCContainerProperty, 95)) == nullptr) return false;
  if ((container->deletedSegment = require(kCMTOCDeletedProperty, 95)) == nullptr) return false;
  container->newValuesSegment = TOCObject1Segment(object1, kCMTOCNewValuesTOCProperty, &present);
  if (present && container->newValuesSegment == nullptr) {
    cmError(container, 106, {CMReturnContainerName(container)});
    return false;
  }
  container->freeListSegment = TOCObject1Segment(object1, kCMTOCFreeProperty, &present);
  if (present && container->freeListSegment == nullptr) {
    cmError(container, 57, {CMReturnContainerName(container)});
    return false;
  }
  container->deleteListSegment = TOCObject1Segment(object1, kCMTOCDeleteListProperty, &present);
  if (present && container->deleteListSegment == nullptr) {
    cmError(container, 91, {CMReturnContainerName(container)});
    return false;
  }
  // An update layer is read through its target container (see OpenCommon): refused.
  ValueSegment* target = TOCObject1Segment(object1, kCMTOCTargetProperty, &present);
  if (target != nullptr && cmFindObject(container->index, target->value->typeID) != nullptr) {
    cmError(container, 99, {CMReturnContainerName(container)});
    return false;
  }
  return true;
}

// Writes names, TOC, back patches and label; false after the first step that fails.
bool WriteContainer(CMContainer container) {
  const ContainerHandlers& h = container->handler;
  if (!cmWriteAllGlobalNames(container->names)) return false;
  BackPatchRecord backPatches{};
  CMSize tocOffset = 0;
  CMSize tocSize = 0;
  if (!cmWriteTOC(container, container->index, 0, 0xFFFFFFFF, &backPatches, &tocOffset, &tocSize))
    return false;
  if (!cmDoBackPatches(container, &backPatches, tocOffset, tocSize, 0, 0)) return false;
  // The label holds 32-bit positions; the writers above refused anything larger.
  const CMSize before = h.sizeStream(container->stream);
  h.writeLabel(container->stream, container->magic, container->containerFlags,
               container->tocBufferSize / 1024, container->majorVersion, container->minorVersion,
               tocOffset, tocSize);
  if (h.sizeStream(container->stream) != before + kCMLabelSize)
    return false;  // the handler reported why
  if (container->parentValue == nullptr && h.flushStream != nullptr &&
      h.flushStream(container->stream) != 0) {
    cmError(container, 121, {CMReturnContainerName(container)});
    return false;
  }
  return true;
}

}  // namespace

CMContainer CMVOpenNewContainer(CMSession session, CMRefCon attributes, const char* typeName,
                                CMContainerUseMode useFlags, CMGeneration generation,
                                CMContainerFlags containerFlags, CMArgList) {
  if (session == nullptr || typeName == nullptr) return nullptr;
  if (generation == 0) {
    ReportNoContainer(session, 73, {"0", "CMOpenNewContainer", typeName});
    return nullptr;
  }
  const CMContainerUseMode updating =
      useFlags & (kCMUpdateByAppend | kCMUpdateTarget | kCMConverting);
  if ((updating & (updating - 1)) != 0) {
    char names[128];
    UpdatingFlagNames(updating, names, sizeof names);
    ReportNoContainer(session, 97, {typeName, names});
    return nullptr;
  }
  CMContainerUseMode flags = useFlags | kCMWriting;
  if ((useFlags & kCMUpdateByAppend) != 0) flags |= kCMConverting;
  CMContainer container =
      OpenCommon(session, attributes, typeName, flags, generation, containerFlags);
  if (container == nullptr) return nullptr;
  if ((useFlags & kCMUpdateByAppend) != 0)
    container->useFlags &= static_cast<CMContainerUseMode>(~kCMConverting);
  if (!FinishOpening(container) || !DefineTOCObject1(container)) {
    FreeContainer(container);
    return nullptr;
  }
  return container;
}

CMContainer CMOpenContainer(CMSession session, CMRefCon attributes, const char* typeName,
                            CMContainerUseMode useFlags) {
  if (session == nullptr || typeName == nullptr) return nullptr;
  const CMContainerUseMode updating =
      useFlags & (kCMUpdateByAppend | kCMUpdateTarget | kCMConverting);
  if (updating != 0) {
    char names[128];
    UpdatingFlagNames(updating, names, sizeof names);
    ReportNoContainer(session, 11, {typeName, names});
    return nullptr;
  }
  CMContainer container =
      OpenCommon(session, attributes, typeName, useFlags | kCMOpenedExisting, 0, 0);
  if (container == nullptr) return nullptr;
  if (!ReadLabelAndTOC(container) || !FinishOpening(container) || !CheckTOCObject1(container)) {
    FreeContainer(container);
    return nullptr;
  }
  if ((useFlags & kCMReuseFile) != 0) {
    // Nothing is cut at open: new data, names, TOC and label follow the old label, and a failed
    // or aborted update cuts the file back to this size.
    container->overExistingFile = 1;
    container->sizeAtOpen = container->physicalEnd;
    container->logicalEnd = container->physicalEnd;
  }
  return container;
}

void CMCloseContainer(CMContainer container) {
  if (!cmIsLiveContainer(container)) return;
  CMSession session = container->session;
  // Containers embedded in this one's values first.
  while (container->embeddedContainers.head != nullptr) {
    auto* cell = static_cast<EmbeddedContainerCell*>(container->embeddedContainers.head);
    CMContainer embedded = cell->container;
    CMCloseContainer(embedded);
    if (container->embeddedContainers.head == cell) {  // could not be closed: do not loop
      cmDeleteListCell(&container->embeddedContainers, cell);
      CMFree(container, cell, session);
    }
  }
  if (cmIsWriting(container) && container->streamOpen) {
    const bool aborting = session->aborting != 0;
    const bool written = !aborting && WriteContainer(container);
    if (!written) RestoreExistingFile(container, !aborting);
  }
  if (container->streamOpen) {
    container->streamOpen = 0;
    container->handler.closeStream(container->stream);
  }
  UnbindFromParent(container, session->aborting != 0);
  FreeContainer(container);
}

void CMAbortContainer(CMContainer container) {
  if (!cmIsLiveContainer(container)) return;
  CMSession session = container->session;
  if (session->aborting) return;
  session->aborting = 1;
  cmReleaseAllDynamicValues(container);
  CMCloseContainer(container);
  session->aborting = 0;
}

void CMGetContainerInfo(CMContainer container, CMGeneration* generation, CMSize32* bufferSizeKB,
                        CMContainerFlags* containerFlags, char* typeName,
                        CMContainerModeFlags* openMode) {
  if (!cmIsLiveContainer(container)) return;
  if (generation != nullptr) *generation = container->generation;
  if (bufferSizeKB != nullptr) *bufferSizeKB = container->tocBufferSize / 1024;
  if (containerFlags != nullptr) *containerFlags = container->containerFlags;
  if (typeName != nullptr) std::strcpy(typeName, cmMetaHandlerName(container->metaHandler));
  if (openMode != nullptr) {
    if (!cmIsWriting(container)) {
      *openMode = kCMOpenModeReading;
    } else if ((container->useFlags & (kCMReuseFile | kCMUpdateByAppend | kCMUpdateTarget)) != 0) {
      *openMode = kCMOpenModeUpdating;
    } else {
      *openMode = kCMOpenModeWriting;
    }
  }
}

void CMSetContainerVersion1(CMContainer container) {
  if (!cmIsLiveContainer(container)) return;
  container->version1 = 1;
}

CMSession CMGetSession(CMContainer container) {
  if (container == nullptr) return nullptr;
  return container->session;
}
