// Update layers: the handler set that reads a target container out of a value of its layer, the
// layer taking over its target's index and global names, and moving values of the target into
// the layer before they change.
//
// A layer and its target share one index: the target's objects, re-homed to the layer, and the
// layer's new ones. A value keeps the container that holds its data until the layer changes it;
// it is then copied into the layer's file and becomes the layer's; reference pairs copied from a
// target of the other byte order get their object IDs in the layer's. An object changed through the
// layer in any way (a value made, changed, moved or deleted) is written whole into the layer's
// new-values TOC when the layer closes; an object deleted is written as a mark. The target's
// own bytes are only ever read.
#include <algorithm>
#include <array>
#include <cstring>

#include "container/CMPrivate.h"

namespace {

const char* Name(CMContainer container) { return CMReturnContainerName(container); }

// Layers over layers are opened one inside the other: a file that names itself as its own
// target, or a long chain of them, is refused at this depth.
constexpr std::uint16_t kMaxLayerNesting = 16;
constexpr CMSize32 kCopyChunk = 65536;

// -------------------------------------------------------------------------------------------
// The target handler set: a container read from the data of a value
// -------------------------------------------------------------------------------------------

constexpr std::size_t kTargetNameBytes = 256;

struct TargetStream {
  ValueHeader* value;  // the layer's target value (its top dynamic layer, if any)
  CMSession session;
  CMSize position;
  CMBoolean littleEndian;
  char name[kTargetNameBytes];
};

TargetStream* T(CMRefCon refCon) { return static_cast<TargetStream*>(refCon); }

CMRefCon targetOpenStream(CMRefCon refCon, const char* mode) {
  auto* value = static_cast<ValueHeader*>(refCon);
  if (value == nullptr || mode == nullptr || !cmValidateCMValue(value)) return nullptr;
  CMSession session = value->container->session;
  if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
    omfCMError(session, "A target container is only read (container \"^0\")",
               Name(cmActingContainer(value)));
    return nullptr;
  }
  auto* stream = static_cast<TargetStream*>(CMMalloc(nullptr, sizeof(TargetStream), session));
  if (stream == nullptr) {
    omfCMError(session, "Cannot allocate the target's stream of container \"^0\"",
               Name(cmActingContainer(value)));
    return nullptr;
  }
  std::memset(stream, 0, sizeof(TargetStream));
  stream->value = value;
  stream->session = session;
  stream->littleEndian = 1;
  const char* layer = Name(cmActingContainer(value));
  cmCopyText(stream->name, sizeof stream->name, layer);
  const std::size_t used = std::strlen(stream->name);
  cmCopyText(stream->name + used, sizeof stream->name - used, " (target)");
  return stream;
}

void targetCloseStream(CMRefCon refCon) {
  TargetStream* stream = T(refCon);
  CMFree(nullptr, stream, stream->session);
}

CMSize targetSizeStream(CMRefCon refCon) { return CMGetValueSize(T(refCon)->value); }

int targetSetPosStream(CMRefCon refCon, CMSize offset, int origin) {
  return cmMovePosition(&T(refCon)->position, offset, origin, targetSizeStream, refCon);
}

CMSize targetGetPosStream(CMRefCon refCon) { return T(refCon)->position; }

CMSize targetReadStream(CMRefCon refCon, void* buffer, CMSize size, CMSize count) {
  TargetStream* stream = T(refCon);
  if (size != 0 && count > SIZE_MAX / size) return 0;
  const CMSize n = size * count;
  auto* out = static_cast<unsigned char*>(buffer);
  CMSize done = 0;
  while (done < n) {
    const auto want = static_cast<CMSize32>(n - done < 0x40000000 ? n - done : 0x40000000);
    const CMSize32 got = CMReadValueData(stream->value, out + done, stream->position + done, want);
    done += got;
    if (got < want) break;
  }
  stream->position += done;
  return done;
}

void targetReadLabel(CMRefCon refCon, CMMagicBytes magic, CMContainerFlags* flags,
                     CMSize32* bufferSizeKB, CMSize32* majorVersion, CMSize32* minorVersion,
                     CMSize* tocOffset, CMSize* tocSize) {
  TargetStream* stream = T(refCon);
  std::memset(magic, 0, kCMMagicLength);
  *flags = 0;
  *bufferSizeKB = *majorVersion = *minorVersion = 0;
  *tocOffset = *tocSize = 0;
  unsigned char label[kCMLabelSize];
  const CMSize size = CMGetValueSize(stream->value);
  if (size < kCMLabelSize ||
      CMReadValueData(stream->value, label, size - kCMLabelSize, kCMLabelSize) != kCMLabelSize) {
    omfCMError(stream->session,
               "Incorrect byte length read while reading label from container \"^0\"!",
               stream->name);
    return;
  }
  stream->position = size;
  stream->littleEndian = cmDecodeLabel(label, magic, flags, bufferSizeKB, majorVersion,
                                       minorVersion, tocOffset, tocSize);
}

const char* targetReturnContainerName(CMRefCon refCon) { return T(refCon)->name; }

void targetExtractData(CMRefCon refCon, const void* source, CMSize32 width, void* destination) {
  cmExtractField(source, width, destination, T(refCon)->littleEndian);
}

void targetFormatData(CMRefCon refCon, void* destination, CMSize32 width, const void* source) {
  cmFormatField(destination, width, source, T(refCon)->littleEndian);
}

constexpr std::size_t kTargetOperations = 10;

// What a target container needs to be read; it is never written.
CMHandlerAddr TargetMetahandler(CMType, const char* operationType) {
  struct Operation {
    const char* name;
    CMHandlerAddr handler;
  };
  const std::array<Operation, kTargetOperations> kOperations = {{
      {"Tamrik:OpenStream", cmHandlerAddr(targetOpenStream)},
      {"Tamrik:CloseStream", cmHandlerAddr(targetCloseStream)},
      {"Tamrik:SetPosStream", cmHandlerAddr(targetSetPosStream)},
      {"Tamrik:GetPosStream", cmHandlerAddr(targetGetPosStream)},
      {"Tamrik:ReadStream", cmHandlerAddr(targetReadStream)},
      {"Tamrik:SizeStream", cmHandlerAddr(targetSizeStream)},
      {"Tamrik:ReadLabel", cmHandlerAddr(targetReadLabel)},
      {"Tamrik:ReturnContainerName", cmHandlerAddr(targetReturnContainerName)},
      {"Tamrik:ExtractData", cmHandlerAddr(targetExtractData)},
      {"Tamrik:FormatData", cmHandlerAddr(targetFormatData)},
  }};
  if (operationType == nullptr) return nullptr;
  for (const Operation& op : kOperations) {
    if (std::strcmp(op.name, operationType) == 0) return op.handler;
  }
  return nullptr;
}

// -------------------------------------------------------------------------------------------
// Taking a target over
// -------------------------------------------------------------------------------------------

// Loads every stub of an index through the container that recorded it: once the objects are the
// layer's, their entries could no longer be found. Loading makes no new stubs, so one list of
// them does. False when one cannot be loaded (or memory for the list runs out).
bool LoadAllStubs(CMContainer container, TOCIndex* index) {
  struct Stubs {
    CMObject_** objects;
    CMCount count;
  } stubs{nullptr, 0};
  const cmObjectAction count = [](CMObject_* object, CMRefCon ref) {
    if ((object->flags & kObjStub) != 0) ++static_cast<Stubs*>(ref)->count;
  };
  cmForEachObject(index, 0, 0xFFFFFFFF, &stubs, count);
  if (stubs.count == 0) return true;
  stubs.objects = static_cast<CMObject_**>(CMMalloc(
      container, static_cast<CMSize>(stubs.count) * sizeof(CMObject_*), container->session));
  if (stubs.objects == nullptr) {
    cmError(container, 15, {Name(container)});
    return false;
  }
  stubs.count = 0;
  cmForEachObject(index, 0, 0xFFFFFFFF, &stubs, [](CMObject_* object, CMRefCon ref) {
    auto* s = static_cast<Stubs*>(ref);
    if ((object->flags & kObjStub) != 0) s->objects[s->count++] = object;
  });
  bool ok = true;
  for (CMCount i = 0; i < stubs.count && ok; ++i)
    ok = cmLoadUpStubObject(stubs.objects[i]) != nullptr;
  CMFree(container, stubs.objects, container->session);
  return ok;
}

void Rehome(CMObject_* object, CMRefCon refCon) {
  object->container = static_cast<CMContainer>(refCon);
  object->stubLength = 0;  // loaded for good: never purged back to a stub
  object->flags &= static_cast<std::uint16_t>(~kObjLayerChanged);
}

bool TakeOver(CMContainer layer, CMContainer target, ValueHeader* value) {
  // The layer's own objects too: a stub loads into its container's index, which is about to be
  // the shared one.
  if (!LoadAllStubs(layer, layer->index) || !LoadAllStubs(target, target->index)) return false;
  TOCIndex* shared = target->index;
  cmUseTOC(shared, layer);
  layer->index = shared;
  cmUseGlobalNameTbl(target->names, layer);
  layer->names = target->names;
  layer->namesApart = 1;
  cmForEachObject(shared, 0, 0xFFFFFFFF, layer, Rehome);
  for (CMObject_* gone = shared->deletedChain; gone != nullptr; gone = gone->masterNext) {
    gone->container = layer;
  }
  for (CMContainer below = target;; below = below->target) {
    below->updater = layer;
    if (below->target == below) break;
  }
  layer->target = target;
  layer->layerDepth = static_cast<std::uint16_t>(target->layerDepth + 1);
  layer->targetValue = value;
  return true;
}

// Copies one file segment of another container to the end of the layer's file.
bool CopySegment(CMContainer layer, ValueSegment* segment, unsigned char* buffer) {
  const ContainerHandlers& h = layer->handler;
  const CMSize position = h.sizeStream(layer->stream);
  for (CMSize done = 0; done < segment->length;) {
    const CMSize left = segment->length - done;
    const auto want = static_cast<CMSize32>(left < kCopyChunk ? left : kCopyChunk);
    if (cmRead1ValueData(segment, buffer, done, want) != want) {
      cmError(layer, 102, {Name(layer)});
      return false;
    }
    h.setPosStream(layer->stream, position + done, kCMPosStart);
    if (h.writeStream(layer->stream, buffer, 1, want) != want) {
      cmError(layer, 103, {Name(layer)});
      return false;
    }
    done += want;
  }
  const CMSize end = position + segment->length;
  layer->nextFreeOffset = end;
  if (layer->logicalEnd < end) layer->logicalEnd = end;
  if (layer->physicalEnd < end) layer->physicalEnd = end;
  segment->offset = position;
  segment->container = layer;
  return true;
}

// Whether two containers write their numbers in one byte order: a number formatted by each.
bool SameByteOrder(CMContainer a, CMContainer b) {
  if (a == b) return true;
  const std::uint32_t probe = 0x01020304;
  unsigned char inA[4];
  unsigned char inB[4];
  a->handler.formatData(a->stream, inA, 4, &probe);
  b->handler.formatData(b->stream, inB, 4, &probe);
  return std::memcmp(inA, inB, 4) == 0;
}

constexpr CMSize kPairBytes = 8;
static_assert(kCopyChunk % kPairBytes == 0, "a chunk of pairs never splits one");

// Reference data (pairs of a key as the caller gave it and an object ID in its container's byte
// order) of which some bytes lie in a container whose order is not the layer's: copied raw, its
// IDs would be read in the wrong order once the layer holds them.
bool NeedsReordering(CMContainer layer, ValueHeader* value) {
  if (value->typeID != kCMReferenceDataType) return false;
  for (auto* s = static_cast<ValueSegment*>(value->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if (s->container != layer && !SameByteOrder(s->container, layer)) return true;
  }
  return false;
}

// Writes reference data into the layer's file with every object ID in the layer's byte order
// (each ID read in the order of the container that holds it); the value then has that one
// segment. Keys, and bytes after the last whole pair, are copied as they are. The value keeps its
// old segments until all was written.
bool ReorderPairs(CMContainer layer, ValueHeader* value, unsigned char* buffer) {
  const ContainerHandlers& h = layer->handler;
  const CMSize position = h.sizeStream(layer->stream);
  const CMSize size = value->size;
  CMContainer holder = nullptr;  // the container of the last ID word, and whether it agrees
  bool same = true;
  for (CMSize done = 0; done < size;) {
    const CMSize left = size - done;
    const auto want = static_cast<CMSize32>(left < kCopyChunk ? left : kCopyChunk);
    if (cmReadValueBytes(value, buffer, done, want) != want) {
      cmError(layer, 102, {Name(layer)});
      return false;
    }
    for (CMSize pair = 0; pair + kPairBytes <= want; pair += kPairBytes) {
      CMSize within = 0;
      ValueSegment* segment = cmGetStartingValue(value, done + pair + 4, &within);
      CMContainer from = segment != nullptr ? segment->container : layer;
      if (from != holder) {
        holder = from;
        same = SameByteOrder(from, layer);
      }
      if (same) continue;
      std::uint32_t id = 0;
      from->handler.extractData(from->stream, buffer + pair + 4, 4, &id);
      h.formatData(layer->stream, buffer + pair + 4, 4, &id);
    }
    h.setPosStream(layer->stream, position + done, kCMPosStart);
    if (h.writeStream(layer->stream, buffer, 1, want) != want) {
      cmError(layer, 103, {Name(layer)});
      return false;
    }
    done += want;
  }
  const CMSize end = position + size;
  layer->nextFreeOffset = end;
  if (layer->logicalEnd < end) layer->logicalEnd = end;
  if (layer->physicalEnd < end) layer->physicalEnd = end;
  // The first segment now holds it all; the others go.
  auto* first = static_cast<ValueSegment*>(value->segments.head);
  while (value->segments.tail != first) {
    auto* last = static_cast<ValueSegment*>(value->segments.tail);
    cmUnlistSegment(value, last);
    CMFree(last->container, last, layer->session);
  }
  first->container = layer;
  first->flags = kSegOffset;
  first->offset = position;
  first->length = size;
  first->valueOffset = 0;
  first->globalName = nullptr;
  std::memset(first->immediate, 0, sizeof first->immediate);
  value->flags = static_cast<std::uint16_t>(
      (value->flags & ~(kValContinued | kValImmediate | kValGlobalName)) | kValComplete);
  return true;
}

// Whether an object's values go into the layer's new-values TOC: it was changed, or holds a
// value the layer made or took over (of TOC object 1, only its user properties count).
bool ChangedThroughLayer(CMObject_* object, CMContainer layer) {
  if ((object->flags & kObjLayerChanged) != 0) return true;
  for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
       p = static_cast<PropertyEntry*>(cmNext(p))) {
    if (!cmCarriedByNewValues(object->objectID, p->propertyID)) continue;
    for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr;
         v = static_cast<ValueHeader*>(cmNext(v))) {
      if (v->container == layer) return true;
    }
  }
  return false;
}

struct FileBytes {
  CMSize offset;
  CMSize length;
};

// A target is never larger than the bytes that hold it: the segments of its value may not name
// any byte twice, nor more bytes in all than the layer's stream holds (for a nested layer, the
// target stream it lies in). Each segment alone lies within that stream; without this a small
// file could name one region of itself a thousand times over, and make a target of that size.
// False after the error.
bool TargetFitsItsBytes(CMContainer container, ValueHeader* value) {
  ValueHeader* base = cmBaseOfLayer(value);
  const CMSize limit = container->handler.sizeStream(container->stream);
  CMSize total = 0;
  CMCount inFile = 0;
  for (auto* s = static_cast<ValueSegment*>(base->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if (s->length > limit - total) {
      cmRefusal(container, "Target value larger than its file in container \"");
      return false;
    }
    total += s->length;
    if ((s->flags & (kSegImmediate | kSegGlobalName)) == 0 && s->length != 0) ++inFile;
  }
  if (inFile < 2) return true;
  auto* bytes = static_cast<FileBytes*>(
      CMMalloc(container, static_cast<CMSize>(inFile) * sizeof(FileBytes), container->session));
  if (bytes == nullptr) {
    cmError(container, 19, {Name(container)});
    return false;
  }
  CMCount n = 0;
  for (auto* s = static_cast<ValueSegment*>(base->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if ((s->flags & (kSegImmediate | kSegGlobalName)) == 0 && s->length != 0) {
      bytes[n++] = FileBytes{s->offset, s->length};
    }
  }
  std::sort(bytes, bytes + n,
            [](const FileBytes& a, const FileBytes& b) { return a.offset < b.offset; });
  bool apart = true;
  for (CMCount i = 1; i < n && apart; ++i) {
    apart = bytes[i].offset - bytes[i - 1].offset >= bytes[i - 1].length;
  }
  CMFree(container, bytes, container->session);
  if (!apart) cmRefusal(container, "Target value names the same bytes twice in container \"");
  return apart;
}

// A layer is written after its target: a target value that reaches the layer's own TOC or label
// holds the layer itself, which would be opened again inside it, level after level. A new layer
// has no TOC of its own yet. False after the error.
bool TargetBeforeItsLayer(CMContainer container, ValueHeader* value) {
  if (container->tocSize == 0) return true;
  const CMSize size = container->handler.sizeStream(container->stream);
  const CMSize labelAt = size < kCMLabelSize ? 0 : size - kCMLabelSize;
  const auto reaches = [](const ValueSegment* s, CMSize from, CMSize to) {
    return s->offset < to && (s->offset >= from || from - s->offset < s->length);
  };
  for (auto* s = static_cast<ValueSegment*>(cmBaseOfLayer(value)->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if ((s->flags & (kSegImmediate | kSegGlobalName)) != 0 || s->container != container ||
        s->length == 0) {
      continue;
    }
    const CMSize tocEnd = container->tocOffset + container->tocSize;
    if (reaches(s, container->tocOffset, tocEnd) || reaches(s, labelAt, size)) {
      cmRefusal(container, "Target value holds its own layer's TOC in container \"");
      return false;
    }
  }
  return true;
}

// The chunk through which data is copied into the layer's file; none after the error.
unsigned char* NewCopyBuffer(CMContainer layer) {
  auto* buffer = static_cast<unsigned char*>(CMMalloc(layer, kCopyChunk, layer->session));
  if (buffer == nullptr) cmError(layer, 103, {Name(layer)});
  return buffer;
}

}  // namespace

CMBoolean cmTakeOverValue(ValueHeader* value) {
  CMContainer owner = value->container;
  CMContainer layer = owner->updater;
  if (layer == owner || !cmIsWriting(layer)) return 1;
  unsigned char* buffer = nullptr;
  if (value->size != 0 && NeedsReordering(layer, value)) {
    buffer = NewCopyBuffer(layer);
    if (buffer == nullptr) return 0;
    if (!ReorderPairs(layer, value, buffer)) {
      CMFree(layer, buffer, layer->session);
      return 0;
    }
  }
  for (auto* s = static_cast<ValueSegment*>(value->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if (s->container == layer) continue;
    if ((s->flags & kSegGlobalName) != 0) {
      s->nameWritten = 0;  // written again, into the layer's file, at close
    } else if ((s->flags & kSegImmediate) == 0 && s->length != 0) {
      if (buffer == nullptr) buffer = NewCopyBuffer(layer);
      if (buffer == nullptr) return 0;
      if (!CopySegment(layer, s, buffer)) {
        CMFree(layer, buffer, layer->session);
        return 0;
      }
    }
    s->container = layer;
  }
  if (buffer != nullptr) CMFree(layer, buffer, layer->session);
  value->container = layer;
  if (value->property != nullptr) value->property->object->flags |= kObjLayerChanged;
  return 1;
}

CMContainer cmOpenLayerTarget(CMContainer container, ValueHeader* value) {
  CMSession session = container->session;
  CMContainer target = nullptr;
  if (cmLookupMetaHandler(kCMTargetHandlersTypeName, session) == nullptr) {
    CMSetMetaHandler(session, kCMTargetHandlersTypeName, TargetMetahandler);  // 3 when it fails
  }
  if (session->layerNesting >= kMaxLayerNesting) {
    cmRefusal(container, "Update layers nested too deep in container \"");
  } else if (!TargetBeforeItsLayer(container, value) || !TargetFitsItsBytes(container, value)) {
    // reported
  } else if (cmLookupMetaHandler(kCMTargetHandlersTypeName, session) != nullptr) {
    ++session->layerNesting;
    container->targetOpen = 1;
    target = CMOpenContainer(session, value, kCMTargetHandlersTypeName, kCMReading);
    container->targetOpen = 0;
    --session->layerNesting;
  }
  if (target != nullptr && !TakeOver(container, target, value)) {
    CMCloseContainer(target);
    target = nullptr;
  }
  // The value stays in use while the target is open; it goes with the open that failed.
  if (target == nullptr) CMReleaseValue(value);
  return target;
}

CMBoolean cmCarriedByNewValues(CMObjectID objectID, CMObjectID propertyID) {
  if (objectID >= kCMMinUserObjectID) return propertyID != kCMDynamicValueProperty ? 1 : 0;
  return objectID == kCMTOCObjectID && propertyID > kCMMaxPredefinedID ? 1 : 0;
}

CMBoolean cmPrepareNewValues(CMContainer container) {
  struct Walk {
    CMContainer layer;
    bool ok;
  } walk{container, true};
  const cmObjectAction prepare = [](CMObject_* object, CMRefCon ref) {
    auto* w = static_cast<Walk*>(ref);
    if (!w->ok || !ChangedThroughLayer(object, w->layer)) return;
    object->flags |= kObjLayerChanged;
    for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr && w->ok;
         p = static_cast<PropertyEntry*>(cmNext(p))) {
      if (!cmCarriedByNewValues(object->objectID, p->propertyID)) continue;
      for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr && w->ok;
           v = static_cast<ValueHeader*>(cmNext(v))) {
        w->ok = cmTakeOverValue(v) != 0;
      }
    }
  };
  // TOC object 1 is the target's: the toolkit keeps its header there, as user properties.
  cmForEachObject(container->index, kCMTOCObjectID, kCMTOCObjectID, &walk, prepare);
  cmForEachObject(container->index, kCMMinUserObjectID, 0xFFFFFFFF, &walk, prepare);
  return walk.ok ? 1 : 0;
}
