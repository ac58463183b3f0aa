// Opening and closing containers: binding a container to its type's handlers, reading and checking
// the label and TOC object 1, defining the predefined objects, and writing names, TOC, back
// patches and label at close.
//
// A container opened over an existing file for writing never cuts that file at open: new data,
// names, TOC and label go after what is there, and when the close fails or the container is
// aborted the file is cut back to its size at open, so the previous container stays intact.
//
// An update layer (cmlayers.cpp) is opened over a target container that it reads through a value
// of its own TOC object 1: appended to the target's file (its value spans the file as it was) or
// in a file of its own (a dynamic value that reaches the target). It writes two TOCs: its own
// objects, with the label naming them, and the new-values TOC that TOC object 1's property 8
// names. It is closed together with its target, the target first.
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

void CloseStream(CMContainer container) {
  if (!container->streamOpen) return;
  container->streamOpen = 0;
  container->handler.closeStream(container->stream);
}

// Frees what a container holds: its buffers, names and indexes (an index or name table it shares
// with an update layer only loses a user).
void FreeContents(CMContainer container) {
  cmFreeAllIOBuffers(container);
  if (container->namesApart && container->ownNames != nullptr)
    cmFreeAllGlobalNames(&container->ownNames);
  if (container->names != nullptr) cmFreeAllGlobalNames(&container->names);
  if (container->ownIndex != nullptr && container->ownIndex != container->index) {
    cmFreeTOC(container, &container->ownIndex);
  }
  if (container->index != nullptr) cmFreeTOC(container, &container->index);
}

// Frees the record itself, and the memory the handlers keep for it; the stream is closed when
// open. A shared index holds blocks of every container that used it: no container's memory goes
// before all their contents are freed.
void FreeRecord(CMContainer container) {
  CMSession session = container->session;
  CloseStream(container);
  if (session->freeCtrMemory != nullptr) session->freeCtrMemory(container);
  if (cmGetCellPosition(&session->openContainers, container) != 0) {
    cmDeleteListCell(&session->openContainers, container);
  }
  container->self = nullptr;
  CMFree(nullptr, container, session);
}

// Frees everything a container holds and the record itself; the stream is closed when open.
void FreeContainer(CMContainer container) {
  UnbindFromParent(container, true);  // an open that failed after binding
  FreeContents(container);
  FreeRecord(container);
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
  container->updater = container;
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

  container->index = cmCreateTOC(container);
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
  // Updated in place, a 1.0 file is written in its layout again: the TOC added must be one its
  // label's version describes.
  if (major < kCMMajorVersion) container->version1 = 1;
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
  // The target of a layer being opened: the layer binds the two once it has taken it over.
  if (previous != nullptr && previous->targetOpen) previous->targetOpen = 0;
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
  const bool layer = (container->useFlags & (kCMUpdateByAppend | kCMUpdateTarget)) != 0;
  if (layer) {
    container->newValuesSegment = DefineTOCValue(container, kCMTOCNewValuesTOCProperty, false, 0);
  }
  return container->seedSegment != nullptr && container->minSeedSegment != nullptr &&
         container->tocSegment != nullptr && container->containerSegment != nullptr &&
         container->deletedSegment != nullptr && (!layer || container->newValuesSegment != nullptr);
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
  return true;
}

// The label for the TOC at tocOffset, then the data flushed to the disk.
bool WriteLabelAndFlush(CMContainer container, CMSize tocOffset, CMSize tocSize) {
  const ContainerHandlers& h = container->handler;
  // The label holds 32-bit positions; the TOC writers refused anything larger.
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

// Writes names, TOC, back patches and label; false after the first step that fails.
bool WriteContainer(CMContainer container) {
  if (!cmWriteAllGlobalNames(container->names)) return false;
  BackPatchRecord backPatches{};
  CMSize tocOffset = 0;
  CMSize tocSize = 0;
  if (!cmWriteTOC(container, container->index, 0, 0xFFFFFFFF, &backPatches, &tocOffset, &tocSize))
    return false;
  if (!cmDoBackPatches(container, &backPatches, tocOffset, tocSize, 0, 0)) return false;
  return WriteLabelAndFlush(container, tocOffset, tocSize);
}

// An update layer's close: the data of every object changed through it moved into its file, its
// own names and the new ones, its own index as the TOC the label names, the changed user objects
// of the shared index as the new-values TOC, and the back patches of both.
bool WriteLayer(CMContainer container) {
  if (!cmPrepareNewValues(container)) return false;
  if (container->namesApart && container->ownNames != nullptr &&
      !cmWriteAllGlobalNames(container->ownNames)) {
    return false;
  }
  if (!cmWriteAllGlobalNames(container->names)) return false;
  BackPatchRecord backPatches{};
  CMSize tocOffset = 0;
  CMSize tocSize = 0;
  if (!cmWriteTOC(container, container->ownIndex, 0, 0xFFFFFFFF, &backPatches, &tocOffset,
                  &tocSize)) {
    return false;
  }
  CMSize newValuesOffset = 0;
  CMSize newValuesSize = 0;
  if (!cmWriteNewValuesTOC(container, &newValuesOffset, &newValuesSize)) return false;
  if (!cmDoBackPatches(container, &backPatches, tocOffset, tocSize, newValuesOffset,
                       newValuesSize)) {
    return false;
  }
  return WriteLabelAndFlush(container, tocOffset, tocSize);
}

// New objects of a layer follow both the target's and the layer's own (the type of its target
// value, say); 0 stays 0 (no ID left). A new layer also raises its minimum seed there, above
// the layer's own objects.
void AlignSeeds(CMContainer container, bool newLayer) {
  const CMObjectID mine = container->nextUserObjectID;
  const CMObjectID theirs = container->target->nextUserObjectID;
  const CMObjectID next = (mine == 0 || theirs == 0) ? 0 : (mine > theirs ? mine : theirs);
  container->nextUserObjectID = next;
  cmPutNumber(container->seedSegment->immediate, 4, next, 1);
  if (newLayer) cmPutNumber(container->minSeedSegment->immediate, 4, next, 1);
}

// A new layer's target value on TOC object 1 and the target opened through it: a value of
// "Tamrik:Target_Container" over the existing file's bytes (kCMUpdateByAppend), or a new dynamic
// value of the type the TargetContainerDynamicValueType handler gives (kCMUpdateTarget), made
// with the caller's further arguments.
bool OpenNewLayerTarget(CMContainer container, CMContainerUseMode useFlags, CMArgList arguments) {
  CMObject_* object1 = cmFindObject(container->index, kCMTOCObjectID);
  CMObject_* property = cmFindObject(container->index, kCMTOCTargetProperty);
  ValueHeader* value = nullptr;
  if ((useFlags & kCMUpdateTarget) != 0) {
    const auto typeOf = container->handler.targetContainerDynamicValueType;
    CMType type = typeOf != nullptr ? typeOf(container->stream, container) : nullptr;
    if (type == nullptr) {
      cmError(container, 98, {CMReturnContainerName(container)});
      return false;
    }
    value = CMVNewValue(object1, property, type, arguments);
    if (value == nullptr || !cmIsDynamicLayer(value)) {
      if (value != nullptr) CMReleaseValue(value);
      cmError(container, 99, {CMReturnContainerName(container)});
      return false;
    }
  } else {
    ValueBytes bytes;
    cmSetValueBytes(container, &bytes, kCMValueBytesOffset, 0, container->physicalEnd);
    if (cmDefineObject(container, kCMTOCObjectID, kCMTOCTargetProperty, kCMTargetContainerType,
                       &bytes, container->generation, kSegOffset, kObjProtected | kObjObject,
                       &value) == nullptr ||
        value == nullptr) {
      return false;
    }
    value->flags |= kValProtected;
    value->useCount = 1;  // in use while the target is open
  }
  if (cmOpenLayerTarget(container, value) == nullptr) return false;
  AlignSeeds(container, true);
  return true;
}

// The final step of opening an existing container: when TOC object 1 names a target by a value
// of a known type, the container is an update layer. Its target is opened through that value,
// and its new-values TOC read over the target's objects. False after an error (the target, when
// it was opened, is then closed with the container).
bool OpenExistingLayerTarget(CMContainer container) {
  CMObject_* object1 = cmFindObject(container->index, kCMTOCObjectID);
  PropertyEntry* entry = cmGetObjectProperty(object1, kCMTOCTargetProperty);
  auto* first = entry != nullptr ? static_cast<ValueHeader*>(entry->values.head) : nullptr;
  CMObject_* type = first != nullptr ? cmFindObject(container->index, first->typeID) : nullptr;
  if (type == nullptr) return true;
  first->flags |= kValProtected;
  CMObject_* property = cmFindObject(container->index, kCMTOCTargetProperty);
  ValueHeader* value = CMUseValue(object1, property, type);
  if (value == nullptr) {
    cmError(container, 99, {CMReturnContainerName(container)});
    return false;
  }
  if (cmOpenLayerTarget(container, value) == nullptr) return false;
  ValueSegment* newValues = container->newValuesSegment;
  if (newValues == nullptr && !cmIsWriting(container)) {
    cmError(container, 106, {CMReturnContainerName(container)});
    return false;
  }
  if (newValues != nullptr && newValues->length != 0 &&
      !cmReadNewValuesTOC(container, newValues->offset, newValues->length)) {
    return false;
  }
  AlignSeeds(container, false);
  return true;
}

void CloseEmbedded(CMContainer container) {
  CMSession session = container->session;
  while (container->embeddedContainers.head != nullptr) {
    auto* cell = static_cast<EmbeddedContainerCell*>(container->embeddedContainers.head);
    CMContainer embedded = cell->container;
    CMCloseContainer(embedded);
    if (container->embeddedContainers.head == cell) {  // could not be closed: do not loop
      cmDeleteListCell(&container->embeddedContainers, cell);
      CMFree(container, cell, session);
    }
  }
}

// Closes a container without writing, with every target under it when it is an update layer:
// the target at the bottom first, each releasing the value it was read through, then the
// contents of all (they may share an index), then their records.
void FreeStack(CMContainer top) {
  constexpr std::size_t kMaxStack = 32;  // layers are opened at most 16 deep
  std::array<CMContainer, kMaxStack> stack{};
  std::size_t count = 0;
  for (CMContainer c = top; count < kMaxStack; c = c->target) {
    stack[count++] = c;
    if (c->target == c) break;
  }
  const bool aborting = top->session->aborting != 0;
  for (std::size_t i = count; i-- > 0;) {
    CloseEmbedded(stack[i]);
    CloseStream(stack[i]);
    if (i > 0 && stack[i - 1]->targetValue != nullptr) {
      ValueHeader* value = stack[i - 1]->targetValue;
      stack[i - 1]->targetValue = nullptr;
      CMReleaseValue(value);
    }
    UnbindFromParent(stack[i], aborting);
  }
  for (std::size_t i = 0; i < count; ++i) FreeContents(stack[i]);
  for (std::size_t i = 0; i < count; ++i) FreeRecord(stack[i]);
}

}  // namespace

CMContainer CMVOpenNewContainer(CMSession session, CMRefCon attributes, const char* typeName,
                                CMContainerUseMode useFlags, CMGeneration generation,
                                CMContainerFlags containerFlags, CMArgList arguments) {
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
  if ((useFlags & (kCMUpdateByAppend | kCMUpdateTarget)) != 0 &&
      !OpenNewLayerTarget(container, useFlags, arguments)) {
    FreeStack(container);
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
  if (!OpenExistingLayerTarget(container)) {
    FreeStack(container);
    return nullptr;
  }
  return container;
}

void CMCloseContainer(CMContainer container) {
  if (!cmIsLiveContainer(container)) return;
  // A target is closed with the layer over it.
  if (container->updater != container) {
    CMCloseContainer(container->updater);
    return;
  }
  CMSession session = container->session;
  // Containers embedded in this one's values first.
  CloseEmbedded(container);
  if (cmIsWriting(container) && container->streamOpen) {
    const bool aborting = session->aborting != 0;
    const bool layer = container->target != container;
    const bool written = !aborting && (layer ? WriteLayer(container) : WriteContainer(container));
    if (!written) RestoreExistingFile(container, !aborting);
  }
  FreeStack(container);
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
