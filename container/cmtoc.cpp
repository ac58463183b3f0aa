// TOC writing and reading: the buffered TOC stream, the writer's walk over all objects with its
// back patches, the reader that rebuilds objects, properties, values and segments, lazy loading
// of stub objects, loading global names, the 1.0 layout, and buffered data I/O.
//
// Every I/O error inside a walk (a short read or write, a damaged entry) throws cmRecoveryJump,
// caught where the walk began, which frees what it made and reports failure.
#include <cstring>

#include "container/CMPrivate.h"

namespace {

// cmStartTOCIO raises any smaller requested buffer size to this, so every code with its payload
// fits in one buffer.
constexpr CMSize32 kMinTOCBuffer = 32;  // holds the largest entry (17 bytes) with room to spare

// Adds 3, then clears the two low bits: 13 becomes 16, 16 stays 16, and 0 stays 0.
CMSize RoundUp4(CMSize n) { return (n + 3) & ~static_cast<CMSize>(3); }

// All stream reads, writes, seeks and byte formatting in this file go through the container's
// handler table, so the handler decides byte order and storage.
const ContainerHandlers& H(CMContainer container) { return container->handler; }

void SetPos(CMContainer container, CMSize position) {
  // Seeks to an absolute position from the stream's start; every read and write below is preceded
  // by one of these because the stream's position is shared by all users.
  H(container).setPosStream(container->stream, position, kCMPosStart);
}

std::uint32_t Extract4(CMContainer container, const unsigned char* source) {
  // Starts at zero and lets the handler's extractData turn four stored bytes into a host word, so
  // the stored byte order is the handler's choice.
  std::uint32_t word = 0;
  H(container).extractData(container->stream, source, 4, &word);
  return word;
}

void Format4(CMContainer container, unsigned char* destination, std::uint32_t word) {
  // The inverse of Extract4: the handler lays the host word out as four stored bytes at
  // destination.
  H(container).formatData(container->stream, destination, 4, &word);
}

std::uint16_t Extract2(CMContainer container, const unsigned char* source) {
  std::uint16_t half = 0;
  H(container).extractData(container->stream, source, 2, &half);
  return half;
}

void Format2(CMContainer container, unsigned char* destination, std::uint16_t half) {
  H(container).formatData(container->stream, destination, 2, &half);
}

// Immediate bytes travel through the writer packed into a 64-bit word, first byte lowest.
CMSize PackImmediate(const unsigned char* bytes) {
  // UnpackImmediate below is its inverse; cmWrite1TOCSegment uses it to get the bytes back out of
  // the offset argument that carried them.
  return static_cast<CMSize>(cmGetNumber(bytes, 4, 1));
}
void UnpackImmediate(CMSize packed, unsigned char* bytes) { cmPutNumber(bytes, 4, packed, 1); }

// The only way a walk bails out here; each catch of cmRecoveryJump in this file sits where a walk
// began.
[[noreturn]] void Fail() { throw cmRecoveryJump{}; }

// -------------------------------------------------------------------------------------------
// Writing codes
// -------------------------------------------------------------------------------------------

CMSize PutCode(TOCIOControl* control, std::uint8_t code, const std::uint32_t* words, int wordCount,
               const unsigned char* raw) {
  // Writes one code byte and its payload into the TOC output buffer, flushing first when they
  // would not fit, so one code never straddles a buffer boundary; returns the stream position of
  // the payload, which the writer keeps for back patches.
  CMContainer container = control->container;
  const CMSize32 payload = cmTOCPayloadLength(code);
  // The 1 is the code byte: with bufferSize 32, index 20 and a 12-byte payload, 20 + 12 + 1 = 33
  // exceeds 32, so the buffer is padded and flushed first and the code starts a new buffer.
  if (control->index + payload + 1 > control->bufferSize) cmFlushTOCOutputBuffer(control, 0);
  const CMSize32 entryIndex = control->index;
  H(container).formatData(container->stream, control->buffer + control->index, 1, &code);
  ++control->index;
  // Immediate bytes are value data rather than numbers, so they are copied as they are instead of
  // being formatted word by word.
  if (raw != nullptr) {
    std::memcpy(control->buffer + control->index, raw, payload);
    control->index += payload;
  } else {
    for (int i = 0; i < wordCount; ++i) {
      Format4(container, control->buffer + control->index, words[i]);
      control->index += 4;
    }
  }
  // bufferStart is the stream position of buffer[0], and the 1 skips the code byte: with
  // bufferStart 4096 and entryIndex 10 the payload sits at 4107.
  return control->bufferStart + entryIndex + 1;
}

// -------------------------------------------------------------------------------------------
// Reading codes
// -------------------------------------------------------------------------------------------

// Fills the buffer up to the next TOC buffer boundary (entries never cross one); false at the end
// of the TOC.
bool Refill(TOCIOControl* control) {
  CMContainer container = control->container;
  // sizeLimit is the byte count this reader may take (the whole TOC, or one stub's run), and
  // totalRead is what has come in so far.
  const CMSize remaining = control->sizeLimit - control->totalRead;
  if (remaining == 0) return false;
  CMSize into = 0;
  // bufferOrigin is the TOC's start, from which the buffer boundaries are measured; a stub load
  // starts mid-TOC, so into is its offset within the current stride. With origin 1000, bufferSize
  // 256 and nextPosition 1300, into is 44 and at most 212 bytes are read, which stops at the
  // writer's boundary.
  if (control->nextPosition >= control->bufferOrigin) {
    into = (control->nextPosition - control->bufferOrigin) % control->bufferSize;
  }
  CMSize count = control->bufferSize - into;
  if (count > remaining) count = remaining;
  SetPos(container, control->nextPosition);
  // The remaining limit already bounds count, so a short read means the file ended early and is
  // reported as an error, not as the end of the TOC.
  const CMSize got = H(container).readStream(container->stream, control->buffer, 1, count);
  if (got != count) {
    cmError(container, 14, {CMReturnContainerName(container)});
    Fail();
  }
  // From here the buffer mirrors the stream bytes from bufferStart up to nextPosition.
  control->bufferStart = control->nextPosition;
  control->bytesInBuffer = static_cast<CMSize32>(count);
  control->index = 0;
  control->nextPosition += count;
  control->totalRead += count;
  return true;
}

// The next code, filler skipped, left unconsumed; -1 at the end of the TOC.
int PeekCode(TOCIOControl* control) {
  // Filler bytes are skipped one by one. An end-of-buffer code marks the rest of its buffer as
  // padding, so the filler after it is skipped and the next pass refills. The index is left on the
  // code so that the caller consumes it.
  for (;;) {
    if (control->index >= control->bytesInBuffer && !Refill(control)) return -1;
    const std::uint8_t code = control->buffer[control->index];
    if (code == kTOCFiller) {
      ++control->index;
      continue;
    }
    if (code == kTOCEndOfBuffer) {
      ++control->index;
      while (control->index < control->bytesInBuffer &&
             control->buffer[control->index] == kTOCFiller) {
        ++control->index;
      }
      continue;
    }
    return code;
  }
}

CMSize CurrentPosition(const TOCIOControl* control) {
  // Once the buffer is used up, the next byte will come from nextPosition; this gives an entry's
  // true start for the stub run it may become.
  return control->index < control->bytesInBuffer ? control->bufferStart + control->index
                                                 : control->nextPosition;
}

[[noreturn]] void ParseError(TOCIOControl* control, CMErrorNbr error, int code) {
  CMContainer container = control->container;
  // The offending code is shown as two hex digits with the container's name, and then the walk is
  // abandoned.
  cmError(container, error,
          {cmHex(static_cast<std::uint32_t>(code), -2).text, CMReturnContainerName(container)});
  Fail();
}

// -------------------------------------------------------------------------------------------
// Defining what the reader gives
// -------------------------------------------------------------------------------------------

void SetBytes(const TOCEntry& e, ValueBytes* bytes) {
  // An immediate entry hands its bytes over directly; any other entry gives only offset and
  // length, with every other field of the bytes zeroed.
  if ((e.segmentFlags & kSegImmediate) != 0) {
    cmSetImmediateBytes(bytes, e.immediate, static_cast<CMSize32>(e.length));
  } else {
    std::memset(bytes, 0, sizeof(ValueBytes));
    bytes->offset = e.offset;
    bytes->length = e.length;
  }
}

// An ID met in an entry becomes known as an undefined object until its own entries define it.
CMObject_* MakeKnown(CMContainer container, CMObjectID id, std::uint16_t flags) {
  // Defines the ID with the given flags and no value. The counted flag means an undefined object
  // enters undefinedCount once, however many entries name it; cmReadTOC fails unless the count is
  // back at zero.
  CMObject_* object = cmDefineObject(container, id, 0, 0, nullptr, 0, 0, flags, nullptr);
  if (object == nullptr) Fail();
  if ((object->flags & kObjUndefined) != 0 && (object->flags & kObjCountedUndefined) == 0) {
    object->flags |= kObjCountedUndefined;
    ++container->undefinedCount;
  }
  return object;
}

void AfterDefinition(CMContainer container, CMObject_* object, CMObjectID typeID) {
  // Undoes MakeKnown's count once the object's own entry defines it. The guard keeps the count
  // from going below zero when it was reset after the flag was set, as cmReadTOC and stub loads
  // do.
  if ((object->flags & kObjCountedUndefined) != 0) {
    object->flags &= static_cast<std::uint16_t>(~kObjCountedUndefined);
    if (container->undefinedCount > 0) --container->undefinedCount;
  }
  // Objects of the reference data type are not passed to cmLinkObject; all other objects are.
  if (typeID != kCMReferenceDataType) cmLinkObject(container->index, object, nullptr);
}

// After a defined entry is read: reference data is protected from change, and the property,
// type and reference-list IDs it names are made known (undefined until their own entries come).
void CheckReferences(CMContainer container, const TOCEntry& e, ValueHeader* value,
                     CMObject_* object, bool propertyIDs) {
  // A definition that made no value has nothing to check.
  if (value == nullptr) return;
  // Reference data marks both the value and its object protected, and the IDs inside it are not
  // made known; a value that is already protected is skipped in the same way.
  if (e.typeID == kCMReferenceDataType) {
    value->flags |= kValProtected;
    object->flags |= kObjProtected;
  } else if ((value->flags & kValProtected) == 0) {
    // propertyIDs is false for 1.0 entries, so their property IDs are never made known; predefined
    // IDs never are.
    if (propertyIDs && e.propertyID > kCMMaxPredefinedID) {
      MakeKnown(container, e.propertyID, kObjUndefined | kObjProperty);
    }
    if (e.typeID > kCMMaxPredefinedID) MakeKnown(container, e.typeID, kObjUndefined | kObjType);
  }
  // The reference-list object is made known and tied to the value even for protected values.
  if (e.referenceListObjectID != 0) {
    value->refListObject =
        MakeKnown(container, e.referenceListObjectID, kObjUndefined | kObjObject);
  }
}

// Calls action(object) for every object that a loaded object's values name by ID: user
// property and type IDs, and reference-list objects (the IDs its load made known).
template <typename Action>
void ForEachNamedObject(CMObject_* object, bool propertyIDs, Action action) {
  // Walks the same IDs that CheckReferences makes known, but only finds them through the index; an
  // ID that names no object is passed over.
  TOCIndex* index = object->container->index;
  auto visit = [&](CMObjectID id) {
    if (CMObject_* named = cmFindObject(index, id); named != nullptr) action(named);
  };
  for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
       p = static_cast<PropertyEntry*>(cmNext(p))) {
    if (propertyIDs && p->propertyID > kCMMaxPredefinedID) visit(p->propertyID);
    for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr;
         v = static_cast<ValueHeader*>(cmNext(v))) {
      // Reference data values are skipped whole, both their type and their list object.
      if (v->typeID == kCMReferenceDataType) continue;
      if (v->typeID > kCMMaxPredefinedID) visit(v->typeID);
      if (v->refListObject != nullptr) action(v->refListObject);
    }
  }
}

// Defines one entry read while a TOC is loaded at open (stubs recorded where objects load
// lazily). Throws on failure.
void DefineEntry(CMContainer container, const TOCEntry& e, bool propertyIDs) {
  // The property decides the kind: an entry giving a type name defines a type, one giving a
  // property name defines a property, and any other defines a plain object.
  const std::uint16_t kind = e.propertyID == kCMTypeNameProperty       ? kObjType
                             : e.propertyID == kCMPropertyNameProperty ? kObjProperty
                                                                       : kObjObject;
  ValueBytes bytes;
  SetBytes(e, &bytes);
  CMObject_* existing = cmFindObject(container->index, e.objectID);
  // Only plain objects become stubs, and only while the container reads stubs.
  bool asStub = container->stubReading && kind == kObjObject;
  // A defined object seen again is either loaded already, or a stub whose run this entry may
  // extend; undefined objects fall straight through to definition.
  if (existing != nullptr && (existing->flags & kObjUndefined) == 0) {
    const bool isStub = (existing->flags & kObjStub) != 0;
    if (!isStub && existing->properties.count > 0) {
      asStub = false;  // already loaded: a later entry of it is defined at once
    } else if (isStub &&
               (!asStub || existing->stubPosition + existing->stubLength != e.entryPosition)) {
      // Entries of a stub that are not contiguous, or of another kind: load what was recorded,
      // then define this entry directly.
      if (cmLoadUpStubObject(existing) == nullptr) Fail();
      // For example, a stub recorded at 500 with 40 bytes is extended by an entry at 540, but an
      // entry at 600 means another object's entries came between, so what was recorded is loaded
      // and this entry is defined directly.
      asStub = false;
    }
    // Its entries no longer lie in one recorded run: a purge could not bring it back whole.
    if (!asStub) existing->stubLength = 0;
  }
  // A stub's data is read only when it is first used; a segment outside the file is refused
  // now, so that a damaged file is not opened at all.
  if (asStub && (e.segmentFlags & kSegImmediate) == 0 &&
      !cmSegmentWithinFile(container, e.offset, e.length)) {
    Fail();
  }
  ValueHeader* value = nullptr;
  // The entry's position and byte count go along; a stub load later rereads the run from the
  // object's stubPosition and stubLength, while kCMDefineValue builds the value now.
  CMObject_* object = cmIntDefineObject(
      container, e.objectID, e.propertyID, e.typeID, &bytes, e.generation, e.segmentFlags, kind,
      asStub ? kCMDefineStub : kCMDefineValue, e.entryPosition, e.entryBytes, &value);
  if (object == nullptr) Fail();
  // The object leaves the undefined count before the IDs its value names are made known.
  AfterDefinition(container, object, e.typeID);
  // Stubs skip this; the IDs they name are made known when cmLoadUpStubObject loads them.
  if (!asStub) CheckReferences(container, e, value, object, propertyIDs);
}

// Reads one 1.0 entry at position into e; throws after a short read.
void ReadV1Entry(CMContainer container, CMSize position, TOCEntry* e) {
  // A 1.0 entry has a fixed layout: object at 0, property at 4, type at 8, offset or immediate
  // bytes at 12, length at 16, generation at 20 and flags at 22, each read through the handler.
  unsigned char raw[kCMV1EntrySize];
  SetPos(container, position);
  if (H(container).readStream(container->stream, raw, 1, kCMV1EntrySize) != kCMV1EntrySize) {
    cmError(container, 14, {CMReturnContainerName(container)});
    Fail();
  }
  std::memset(e, 0, sizeof(TOCEntry));
  e->objectID = Extract4(container, raw);
  // Only the low 24 bits of the property and type words are kept.
  e->propertyID = Extract4(container, raw + 4) & 0x00FFFFFF;
  e->typeID = Extract4(container, raw + 8) & 0x00FFFFFF;
  e->length = Extract4(container, raw + 16);
  e->generation = Extract2(container, raw + 20);
  // Of the stored flags, only the bits inside kSegImmediateContinued survive.
  e->segmentFlags = Extract2(container, raw + 22) & kSegImmediateContinued;
  // An immediate entry holds at most 4 bytes, and those past its length are zeroed: length 2
  // leaves immediate[2] and immediate[3] at 0. An entry flagged immediate but longer is read as an
  // offset, with its immediate bit dropped.
  if ((e->segmentFlags & kSegImmediate) != 0 && e->length <= 4) {
    std::memcpy(e->immediate, raw + 12, 4);
    for (CMSize i = e->length; i < 4; ++i) e->immediate[i] = 0;
  } else {
    e->segmentFlags &= static_cast<std::uint16_t>(~kSegImmediate);
    e->offset = Extract4(container, raw + 12);
  }
  // Position and size let a 1.0 entry serve as part of a stub's run, as 2.0 entries do.
  e->entryPosition = position;
  e->entryBytes = kCMV1EntrySize;
}

// -------------------------------------------------------------------------------------------
// The writer's walk
// -------------------------------------------------------------------------------------------

struct WriteState {
  TOCIOControl* control;  // 2.0
  // Each 1.0 entry is written straight to the stream at this position, with no buffer.
  CMSize v1Position;      // 1.0: where the next entry goes
  // The byte count of the 1.0 entries written, returned as the TOC's size.
  CMSize v1Written;
  // Where the entries of the TOC, container and new-values segments are recorded for patching once
  // their sizes are known.
  BackPatchRecord* backPatches;
  // The identity of the entry being written. The object, property and value actions each fill
  // their own level so that the segment action can write a whole entry.
  CMObjectID objectID;
  CMObjectID propertyID;
  CMObjectID typeID;
  CMGeneration generation;
  CMObjectID refList;
  bool version1;
  bool newValues;  // a layer's new-values TOC: only the objects changed through the layer
};

// Declared ahead because WriteGoneMark and WriteSegmentAction both write 1.0 entries.
void WriteV1Entry(CMContainer container, WriteState* state, CMSize offset, CMSize length,
                  std::uint16_t flags, const unsigned char* immediate);

// The mark of an object gone through an update layer: an empty value of the updates type.
void WriteGoneMark(CMContainer container, WriteState* state, CMObjectID objectID) {
  // Overwrites the walk's current identity. This is harmless for TOC object 1, whose properties
  // then set propertyID anew, and for the other callers, which move on to another object.
  state->objectID = objectID;
  state->propertyID = kCMValueUpdatesProperty;
  state->typeID = kCMUpdatesDataType;
  state->generation = container->generation;
  state->refList = 0;
  if (state->version1) {
    static constexpr unsigned char kNone[4] = {};
    // A zero-length immediate with four zero bytes; the 2.0 call below asks for the same empty
    // immediate segment.
    WriteV1Entry(container, state, 0, 0, kSegImmediate, kNone);
  } else {
    cmWrite1TOCSegment(state->control, objectID, kCMValueUpdatesProperty, kCMUpdatesDataType, 0, 0,
                       container->generation, kSegImmediate, 0);
  }
}

bool HasValuesToWrite(const CMObject_* object) {
  // Dynamic values are never written (WriteValueAction skips them), so an object holding only
  // those counts as empty.
  for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
       p = static_cast<PropertyEntry*>(cmNext(p))) {
    if (p->propertyID != kCMDynamicValueProperty && p->values.count != 0) return true;
  }
  return false;
}

int WriteObjectAction(CMContainer container, CMObject_* object, CMRefCon refCon) {
  // Returns 0 to leave an object's properties unwritten and 1 to go on into them, as the
  // new-values cases below use these two codes.
  auto* state = static_cast<WriteState*>(refCon);
  // Set first because WriteGoneMark and the later actions read it.
  state->objectID = object->objectID;
  // A stub must be loaded to be rewritten; one that cannot be would be lost, so give up.
  if ((object->flags & kObjStub) != 0 && cmLoadUpStubObject(object) == nullptr) Fail();
  if (state->newValues) {
    if ((object->flags & kObjLayerChanged) == 0) return 0;  // the target's, as it was
    // Besides TOC object 1, no object below the user range is written in a new-values TOC.
    if (object->objectID < kCMMinUserObjectID) {
      if (object->objectID != kCMTOCObjectID) return 0;
      // The target's TOC object 1: the mark drops its user properties, the layer's follow.
      WriteGoneMark(container, state, kCMTOCObjectID);
      return 1;
    }
    if (!HasValuesToWrite(object)) {
      WriteGoneMark(container, state, object->objectID);  // emptied: as good as gone
      return 0;
    }
  }
  return 1;
}

// After a new-values TOC's objects: a mark for each user object deleted through the layer.
void WriteGoneMarks(CMContainer container, TOCIndex* index, WriteState* state) {
  if (!state->newValues) return;
  // Deleted objects are chained through masterNext; only user IDs get a mark, matching what
  // DefineNewValuesEntry accepts.
  for (CMObject_* gone = index->deletedChain; gone != nullptr; gone = gone->masterNext) {
    if (gone->objectID >= kCMMinUserObjectID) WriteGoneMark(container, state, gone->objectID);
  }
}

int WritePropertyAction(CMContainer, PropertyEntry* property, CMRefCon refCon) {
  auto* state = static_cast<WriteState*>(refCon);
  // Saved for the value and segment actions. In a new-values TOC, a property that
  // cmCarriedByNewValues rejects returns 1, and any other property returns 2 so that its values
  // are walked.
  state->propertyID = property->propertyID;
  if (state->newValues && !cmCarriedByNewValues(state->objectID, property->propertyID)) return 1;
  return 2;
}

int WriteValueAction(CMContainer container, ValueHeader* value, CMRefCon refCon) {
  auto* state = static_cast<WriteState*>(refCon);
  // A value held by another container is not written into this one's TOC.
  if (value->container != container) return 2;
  // Dynamic values are never written. If the type ID is at or above the minimum seed (read from
  // minSeedSegment's immediate bytes, or kCMMinUserObjectID without one), an error is reported and
  // the walk goes on.
  if (state->propertyID == kCMDynamicValueProperty) {
    const CMObjectID minSeed =
        container->minSeedSegment != nullptr
            ? static_cast<CMObjectID>(cmGetNumber(container->minSeedSegment->immediate, 4, 1))
            : kCMMinUserObjectID;
    if (value->typeID >= minSeed) cmError(container, 46, {CMReturnContainerName(container)});
    return 2;
  }
  state->typeID = value->typeID;
  state->generation = value->generation;
  // A list object is written only for values that are not reference data.
  state->refList = (value->typeID != kCMReferenceDataType && value->refListObject != nullptr)
                       ? value->refListObject->objectID
                       : 0;
  // Entries are written per segment, so a value with no segments would leave no trace. After the
  // error report, it gets one offset segment of length 0 at kCMNoDataOffset.
  if (value->segments.count == 0) {
    cmError(container, 43,
            {cmUDec(state->objectID).text, cmGetGlobalPropertyName(container, state->propertyID),
             CMReturnContainerName(container)});
    ValueBytes bytes;
    cmSetValueBytes(container, &bytes, kCMValueBytesOffset, kCMNoDataOffset, 0);
    if (cmAppendValue(value, &bytes, kSegOffset) == nullptr) Fail();
  }
  return 3;
}

void WriteV1Entry(CMContainer container, WriteState* state, CMSize offset, CMSize length,
                  std::uint16_t flags, const unsigned char* immediate) {
  // 1.0 fields are 32 bits wide, so a larger offset or length abandons the walk instead of being
  // truncated.
  if (offset > 0xFFFFFFFFull || length > 0xFFFFFFFFull) {
    cmError(container, 128, {CMReturnContainerName(container)});
    Fail();
  }
  unsigned char raw[kCMV1EntrySize];
  Format4(container, raw, state->objectID);
  Format4(container, raw + 4, state->propertyID);
  Format4(container, raw + 8, state->typeID);
  // Immediate bytes go into the offset field as they are; otherwise the offset is formatted as a
  // word.
  if (immediate != nullptr) {
    std::memcpy(raw + 12, immediate, 4);
  } else {
    Format4(container, raw + 12, static_cast<std::uint32_t>(offset));
  }
  Format4(container, raw + 16, static_cast<std::uint32_t>(length));
  // The generation is cut to the 16 bits of the 1.0 field.
  Format2(container, raw + 20, static_cast<std::uint16_t>(state->generation));
  Format2(container, raw + 22, flags);
  SetPos(container, state->v1Position);
  if (H(container).writeStream(container->stream, raw, 1, kCMV1EntrySize) != kCMV1EntrySize) {
    cmError(container, 24, {CMReturnContainerName(container)});
    Fail();
  }
  state->v1Position += kCMV1EntrySize;
  state->v1Written += kCMV1EntrySize;
}

void RecordBackPatch(CMContainer container, WriteState* state, ValueSegment* segment,
                     CMSize where) {
  // The TOC, container and new-values segments have sizes that are unknown until the TOC is
  // written, so their entry position is kept. For 2.0 this is the payload position PutCode
  // returns; for 1.0 it is the entry's start. Any other segment records nothing.
  BackPatchRecord* bp = state->backPatches;
  int slot = -1;
  if (segment == container->tocSegment) {
    bp->flags |= kBackPatchTOC;
    bp->tocEntry = where;
    slot = 0;
  } else if (segment == container->containerSegment) {
    bp->flags |= kBackPatchContainer;
    bp->containerEntry = where;
    slot = 1;
  } else if (segment == container->newValuesSegment) {
    bp->flags |= kBackPatchNewValues;
    bp->newValuesEntry = where;
    slot = 2;
  }
  if (slot >= 0) {
    // Slots 0, 1 and 2 match the TOC, container and new-values entries. PatchV1Entry rebuilds the
    // whole 1.0 entry from the identity saved here.
    bp->v1Object[slot] = state->objectID;
    bp->v1Property[slot] = state->propertyID;
    bp->v1Type[slot] = state->typeID;
    bp->v1Generation[slot] = state->generation;
  }
}

int WriteSegmentAction(CMContainer container, ValueSegment* segment, CMRefCon refCon) {
  auto* state = static_cast<WriteState*>(refCon);
  const bool predefinedName = state->objectID >= 1 && state->objectID <= kCMMaxPredefinedID &&
                              state->propertyID >= kCMGlobalNameTypeID &&
                              state->propertyID <= kCMMaxPredefinedID;
  // Name properties of predefined objects are not written, and neither are dynamic values.
  if (predefinedName || state->propertyID == kCMDynamicValueProperty) return 2;
  // The 1.0 layout gets no reference-list property entries.
  if (state->version1 && state->propertyID == kCMReferenceListProperty) return 2;
  const bool patched = segment == container->tocSegment || segment == container->containerSegment ||
                       segment == container->newValuesSegment;
  CMSize offset = segment->offset;
  CMSize length = segment->length;
  std::uint16_t flags = segment->flags;
  const unsigned char* immediate = nullptr;
  if ((flags & kSegGlobalName) != 0) {
    flags = kSegOffset;  // the name's text in the file, with its NUL
  } else if ((flags & kSegImmediate) != 0) {
    // Immediate bytes travel to cmWrite1TOCSegment packed into the offset; the 1.0 path uses the
    // pointer instead.
    immediate = segment->immediate;
    offset = PackImmediate(segment->immediate);
    flags &= kSegImmediateContinued;
  } else {
    flags &= kSegContinued;
  }
  // With offset and length 0, the 2.0 entry takes the four-byte offset and length form whose 8
  // payload bytes PatchWords later overwrites in place, so the real values must also fit 32 bits.
  if (patched) {  // placeholders that fit in 32 bits; overwritten by the back patches
    offset = 0;
    length = 0;
    flags = kSegOffset;
  }
  CMSize where = 0;
  if (state->version1) {
    where = state->v1Position;
    WriteV1Entry(container, state, offset, length, flags, immediate);
  } else {
    where = cmWrite1TOCSegment(state->control, state->objectID, state->propertyID, state->typeID,
                               offset, length, state->generation, flags, state->refList);
  }
  RecordBackPatch(container, state, segment, where);
  return 3;
}

// Where a TOC being written starts: at the logical end (anything after it cut off), rounded up
// to four bytes with the 0xFF filler before it.
bool PlaceTOC(CMContainer container, CMSize* tocOffset) {
  // When the stream runs past logicalEnd, the TOC goes at logicalEnd. Truncation is optional;
  // without it, or when it fails, the old bytes stay beyond and physicalEnd keeps the stream's
  // size.
  const CMSize size = H(container).sizeStream(container->stream);
  CMSize place = size;
  if (size > container->logicalEnd) {
    place = container->logicalEnd;
    if (H(container).truncateStream != nullptr &&
        H(container).truncateStream(container->stream, container->logicalEnd)) {
      container->physicalEnd = container->logicalEnd;
    }
  }
  // Example: with logicalEnd 1001 the TOC starts at 1004, and bytes 1001 to 1003 are written as
  // filler.
  const CMSize offset = RoundUp4(place);
  // The offset is later stored in 32-bit fields, so a larger one is refused.
  if (offset > 0xFFFFFFFFull) {
    cmError(container, 128, {CMReturnContainerName(container)});
    return false;
  }
  if (offset > place) {
    static constexpr unsigned char kFill[3] = {kTOCFiller, kTOCFiller, kTOCFiller};
    SetPos(container, place);
    const CMSize count = offset - place;
    if (H(container).writeStream(container->stream, kFill, 1, count) != count) {
      cmError(container, 24, {CMReturnContainerName(container)});
      return false;
    }
  }
  container->tocOffset = offset;
  *tocOffset = offset;
  return true;
}

void SetSeed(CMContainer container) {
  // Puts nextUserObjectID into the seed segment's immediate bytes before the walk, so the seed
  // entry written carries the current value.
  if (container->seedSegment != nullptr) {
    cmPutNumber(container->seedSegment->immediate, 4, container->nextUserObjectID, 1);
  }
}

// The entries of every object from startID to endID, and a new-values TOC's gone marks; false
// when the walk gave up.
bool WriteEntries(CMContainer container, TOCIndex* index, CMObjectID startID, CMObjectID endID,
                  WriteState* state) {
  // A nonzero walk result means failure. The gone marks are written after the walk, outside it,
  // and so need their own catch.
  if (cmWalkThroughEntireTOC(container, index, startID, endID, state, WriteObjectAction,
                             WritePropertyAction, WriteValueAction, WriteSegmentAction) != 0) {
    return false;
  }
  try {
    WriteGoneMarks(container, index, state);
  } catch (const cmRecoveryJump&) {
    return false;
  }
  return true;
}

using WriteBody = bool (*)(CMContainer, TOCIndex*, CMObjectID, CMObjectID, BackPatchRecord*,
                           bool newValues, CMSize tocOffset, CMSize* tocSize);

bool WriteBody2(CMContainer container, TOCIndex* index, CMObjectID startID, CMObjectID endID,
                BackPatchRecord* backPatches, bool newValues, CMSize tocOffset, CMSize* tocSize) {
  // Writes through a TOC output buffer starting at tocOffset, with no read limit.
  TOCIOControl* control = cmStartTOCIO(container, container->tocBufferSize, tocOffset, 0, 1);
  if (control == nullptr) return false;
  WriteState state{};
  state.control = control;
  state.backPatches = backPatches;
  state.newValues = newValues;
  bool ok = WriteEntries(container, index, startID, endID, &state);
  if (ok) {
    try {
      // The last flush pads only to a multiple of 4 rather than a whole buffer, and it may throw
      // on a short write.
      cmFlushTOCOutputBuffer(control, 1);
    } catch (const cmRecoveryJump&) {
      ok = false;
    }
  }
  *tocSize = cmEndTOCIO(control);
  return ok;
}

bool WriteBody1(CMContainer container, TOCIndex* index, CMObjectID startID, CMObjectID endID,
                BackPatchRecord* backPatches, bool newValues, CMSize tocOffset, CMSize* tocSize) {
  WriteState state{};
  // The 1.0 writer uses no buffer; each entry goes straight to the stream at v1Position.
  state.version1 = true;
  state.v1Position = tocOffset;
  state.backPatches = backPatches;
  state.newValues = newValues;
  const bool ok = WriteEntries(container, index, startID, endID, &state);
  *tocSize = state.v1Written;
  return ok;
}

bool WriteTOCWith(WriteBody body, CMContainer container, TOCIndex* index, CMObjectID startID,
                  CMObjectID endID, BackPatchRecord* backPatches, bool newValues, CMSize* tocOffset,
                  CMSize* tocSize) {
  // The seed goes in before the walk writes the seed entry.
  SetSeed(container);
  // The first pass's starting point; later passes move the TOC relative to it.
  const CMSize logicalBefore = container->logicalEnd;
  // A TOC written into a longer existing file is moved until it ends where the label will go;
  // with a TruncateStream handler the file is cut instead and one pass does.
  for (int pass = 0; pass < 4; ++pass) {
    *backPatches = BackPatchRecord{};
    CMSize offset = 0;
    CMSize size = 0;
    if (!PlaceTOC(container, &offset)) return false;
    if (!body(container, index, startID, endID, backPatches, newValues, offset, &size))
      return false;
    if (size > 0xFFFFFFFFull) {
      cmError(container, 128, {CMReturnContainerName(container)});
      return false;
    }
    container->tocSize = size;
    container->physicalEnd = H(container).sizeStream(container->stream);
    // logicalEnd reaches at least to the TOC's end.
    if (container->logicalEnd < offset + size) container->logicalEnd = offset + size;
    *tocOffset = offset;
    *tocSize = size;
    // Done when no more than the label's room is left after the TOC; a stream shorter than a label
    // also counts as done.
    if (container->physicalEnd < kCMLabelSize ||
        container->logicalEnd >= container->physicalEnd - kCMLabelSize) {
      return true;
    }
    // Example: logicalBefore 1000, a 200-byte TOC at 1000 and a 2000-byte stream give a gap of 800
    // − L, for label size L. logicalEnd becomes 1800 − L, so the next pass places the TOC to end
    // near 2000 − L. Rounding to 4 can shift it, which is why there is more than one pass.
    const CMSize gap = container->physicalEnd - kCMLabelSize - container->logicalEnd;
    container->logicalEnd = logicalBefore + gap;
  }
  // After four passes that still left a gap, the write is reported as failed.
  cmError(container, 24, {CMReturnContainerName(container)});
  return false;
}

// Writes the 8 payload bytes of a code-5 entry at where.
bool PatchWords(CMContainer container, CMSize where, CMSize first, CMSize second) {
  // Overwrites the offset and length words of a 2.0 placeholder; where is the payload position
  // recorded by RecordBackPatch, so the code byte before it stays.
  if (first > 0xFFFFFFFFull || second > 0xFFFFFFFFull) {
    cmError(container, 128, {CMReturnContainerName(container)});
    return false;
  }
  unsigned char raw[8];
  Format4(container, raw, static_cast<std::uint32_t>(first));
  Format4(container, raw + 4, static_cast<std::uint32_t>(second));
  SetPos(container, where);
  if (H(container).writeStream(container->stream, raw, 1, 8) != 8) {
    cmError(container, 24, {CMReturnContainerName(container)});
    return false;
  }
  return true;
}

bool PatchV1Entry(CMContainer container, const BackPatchRecord* bp, int slot, CMSize where,
                  CMSize first, CMSize second) {
  // A 1.0 patch rewrites the whole entry, so its identity is restored from the slot and the entry
  // is written as an offset segment at the recorded start.
  WriteState state{};
  state.objectID = bp->v1Object[slot];
  state.propertyID = bp->v1Property[slot];
  state.typeID = bp->v1Type[slot];
  state.generation = bp->v1Generation[slot];
  state.v1Position = where;
  try {
    WriteV1Entry(container, &state, first, second, kSegOffset, nullptr);
  } catch (const cmRecoveryJump&) {
    return false;
  }
  return true;
}

void UpdateSegment(ValueSegment* segment, CMSize offset, CMSize length) {
  // Keeps the in-memory segment in step with what was patched. The value's size follows only when
  // this is its value's only segment.
  if (segment == nullptr) return;
  segment->offset = offset;
  segment->length = length;
  if (segment->value != nullptr && segment->value->segments.count == 1)
    segment->value->size = length;
}

// A container whose target is another container is an update layer, and only such layers get a
// new-values patch.
bool IsUpdating(CMContainer container) { return container->target != container; }

using PatchFn = bool (*)(CMContainer, const BackPatchRecord*, int slot, CMSize where, CMSize,
                         CMSize);

// A 2.0 patch touches only the payload, so the record and slot are not needed.
bool PatchV2(CMContainer container, const BackPatchRecord*, int, CMSize where, CMSize a, CMSize b) {
  return PatchWords(container, where, a, b);
}

bool DoBackPatches(PatchFn patch, CMContainer container, const BackPatchRecord* bp,
                   CMSize tocOffset, CMSize tocSize, CMSize newValuesOffset, CMSize newValuesSize) {
  // Patches run in order: the TOC, then the new-values TOC when updating, then the container. A
  // missing record stops the run with an error.
  if ((bp->flags & kBackPatchTOC) == 0) {
    cmError(container, 66, {CMReturnContainerName(container)});
    return false;
  }
  if (!patch(container, bp, 0, bp->tocEntry, tocOffset, tocSize)) return false;
  UpdateSegment(container->tocSegment, tocOffset, tocSize);
  if (IsUpdating(container)) {
    if ((bp->flags & kBackPatchNewValues) == 0) {
      cmError(container, 105, {CMReturnContainerName(container)});
      return false;
    }
    if (!patch(container, bp, 2, bp->newValuesEntry, newValuesOffset, newValuesSize)) return false;
    UpdateSegment(container->newValuesSegment, newValuesOffset, newValuesSize);
  }
  if ((bp->flags & kBackPatchContainer) == 0) {
    cmError(container, 96, {CMReturnContainerName(container)});
    return false;
  }
  // The container segment runs from 0 through the label: an embedded container uses its parent
  // value's size, any other its physicalEnd. For example, physicalEnd 4000 gives length 4000 + L.
  const CMSize size =
      container->parentValue != nullptr ? container->parentValue->size : container->physicalEnd;
  if (!patch(container, bp, 1, bp->containerEntry, 0, size + kCMLabelSize)) return false;
  UpdateSegment(container->containerSegment, 0, size + kCMLabelSize);
  return true;
}

// -------------------------------------------------------------------------------------------
// Reading the TOC
// -------------------------------------------------------------------------------------------

using DefineFn = void (*)(CMContainer container, const TOCEntry& e, bool propertyIDs);

bool ReadTOC2(CMContainer container, CMSize tocOffset, CMSize tocSize, DefineFn define) {
  // Reads entries until cmRead1TOCSegment reports the end. At open, define is DefineEntry; for a
  // layer, it is DefineNewValuesEntry. The control is freed even after a throw.
  TOCIOControl* control = cmStartTOCIO(container, container->tocBufferSize, tocOffset, tocSize, 0);
  if (control == nullptr) return false;
  bool ok = true;
  try {
    TOCEntry e;
    while (cmRead1TOCSegment(control, &e)) define(container, e, true);
  } catch (const cmRecoveryJump&) {
    ok = false;
  }
  cmEndTOCIO(control);
  return ok;
}

bool ReadTOC1(CMContainer container, CMSize tocOffset, CMSize tocSize) {
  // The first two flags and the offset track the TOC object 1 entries that name a target and a
  // new-values TOC.
  bool seenTarget = false;
  bool seenNewValues = false;
  CMSize newValuesOffset = 0;
  try {
    for (CMSize done = 0; done < tocSize; done += kCMV1EntrySize) {
      // A trailing partial entry is a read error, not the end.
      if (tocSize - done < kCMV1EntrySize) {
        cmError(container, 14, {CMReturnContainerName(container)});
        return false;
      }
      const CMSize position = tocOffset + done;
      // Once both TOC object 1 entries have been seen, the entries from the new-values offset on
      // are not defined here.
      if (seenTarget && seenNewValues && newValuesOffset <= position) break;  // an update section
      TOCEntry e;
      ReadV1Entry(container, position, &e);
      if (e.objectID == kCMTOCObjectID && e.propertyID == kCMTOCTargetProperty) seenTarget = true;
      if (e.objectID == kCMTOCObjectID && e.propertyID == kCMTOCNewValuesTOCProperty) {
        seenNewValues = true;
        newValuesOffset = e.offset;
      }
      // 1.0 entries make no property IDs known.
      DefineEntry(container, e, false);
    }
  } catch (const cmRecoveryJump&) {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The TOC stream
// ---------------------------------------------------------------------------------------------

TOCIOControl* cmStartTOCIO(CMContainer container, CMSize32 bufferSize, CMSize position,
                           CMSize limit, CMBoolean writing) {
  // Sizes are rounded up to 4 and raised to kMinTOCBuffer: 50 gives 52, and 10 gives 32.
  CMSize32 size = static_cast<CMSize32>(RoundUp4(bufferSize));
  if (size < kMinTOCBuffer) size = kMinTOCBuffer;
  // The buffer size stays the TOC's stride between buffer boundaries, but a reader never holds
  // more than its limit at once: an object loaded from its few entries takes room for those, not
  // a buffer of up to the whole TOC, which loading object after object would take again and
  // again, the TOC's size times the number of objects in all.
  CMSize room = size;
  // For example, a stub load with a limit of 40 allocates 40 bytes of room while keeping a stride
  // of, say, 256; a limit of 0 leaves no room, and Refill then reports the end at once.
  if (!writing && limit < room) room = RoundUp4(limit);
  void* block = CMMalloc(container, sizeof(TOCIOControl) + room + 4, container->session);
  if (block == nullptr) {
    cmError(container, 123, {CMReturnContainerName(container)});
    return nullptr;
  }
  std::memset(block, 0, sizeof(TOCIOControl) + room + 4);
  auto* control = static_cast<TOCIOControl*>(block);
  control->container = container;
  control->bufferSize = size;
  // All three positions start at position. A stub load sets bufferOrigin back to the TOC's start
  // afterwards, so that Refill keeps the writer's boundaries.
  control->nextPosition = position;
  control->bufferStart = position;
  control->bufferOrigin = position;
  // A writer has no limit; Refill is used only by readers.
  control->sizeLimit = writing ? 0 : limit;
  control->writing = writing;
  // The buffer sits right after the control in the same block, so one CMFree in cmEndTOCIO
  // releases both.
  control->buffer = reinterpret_cast<unsigned char*>(control + 1);
  return control;
}

CMSize cmEndTOCIO(TOCIOControl* control) {
  // For a reader this counts bytes read; for a writer, bytes flushed.
  const CMSize total = control->totalRead;
  CMFree(control->container, control, control->container->session);
  return total;
}

// The position after the last buffer read or flushed; bytes still waiting in an output buffer are
// not counted.
CMSize cmFtellTOC(const TOCIOControl* control) { return control->nextPosition; }

CMSize cmFlushTOCOutputBuffer(TOCIOControl* control, CMBoolean last) {
  CMContainer container = control->container;
  // A last flush writes up to index rounded to 4; any other flush writes a whole buffer so that
  // the next buffer starts on a boundary.
  const CMSize32 length =
      last ? static_cast<CMSize32>(RoundUp4(control->index)) : control->bufferSize;
  // Example: a last flush at index 13 writes 16 bytes, with byte 13 the end-of-buffer code and
  // bytes 14 and 15 filler; at index 12 nothing is added.
  if (length > control->index) {
    control->buffer[control->index] = kTOCEndOfBuffer;
    std::memset(control->buffer + control->index + 1, kTOCFiller, length - control->index - 1);
  }
  // A last flush of an empty buffer writes nothing.
  if (length > 0) {
    SetPos(container, control->nextPosition);
    if (H(container).writeStream(container->stream, control->buffer, 1, length) != length) {
      cmError(container, 24, {CMReturnContainerName(container)});
      Fail();
    }
  }
  control->nextPosition += length;
  control->totalRead += length;
  control->bufferStart = control->nextPosition;
  control->index = 0;
  // The next header written repeats its generation code instead of relying on one in an earlier
  // buffer.
  control->lastGeneration = 0;
  return control->totalRead;
}

CMSize cmWrite1TOCSegment(TOCIOControl* control, CMObjectID objectID, CMObjectID propertyID,
                          CMObjectID typeID, CMSize offset, CMSize length, CMGeneration generation,
                          std::uint16_t segmentFlags, CMObjectID referenceListObjectID) {
  // Writes the shortest header: a new object carries all three IDs, a new property two, and a new
  // type one. For example, (5,10,20), (5,10,20), (5,11,20) give NewObject, no header, then
  // NewProperty(11,20).
  bool header = true;
  if (objectID != control->curObject) {
    const std::uint32_t words[3] = {objectID, propertyID, typeID};
    PutCode(control, kTOCNewObject, words, 3, nullptr);
  } else if (propertyID != control->curProperty) {
    const std::uint32_t words[2] = {propertyID, typeID};
    PutCode(control, kTOCNewProperty, words, 2, nullptr);
  } else if (typeID != control->curType) {
    const std::uint32_t words[1] = {typeID};
    PutCode(control, kTOCNewType, words, 1, nullptr);
  } else {
    header = false;
  }
  control->curObject = objectID;
  control->curProperty = propertyID;
  control->curType = typeID;
  // The generation and reference list are written only after a header, and the generation only
  // when it changed since the last one written.
  if (header) {
    if (generation != control->lastGeneration) {
      const std::uint32_t words[1] = {generation};
      PutCode(control, kTOCGeneration, words, 1, nullptr);
      control->lastGeneration = generation;
    }
    if (referenceListObjectID != 0) {
      const std::uint32_t words[1] = {referenceListObjectID};
      PutCode(control, kTOCReferenceList, words, 1, nullptr);
    }
  }
  // cmTOCSegmentCode picks the form from the flags and from how large offset and length are.
  const std::uint8_t code = cmTOCSegmentCode(segmentFlags, offset, length);
  if (code >= kTOCImmediate0 && code <= kTOCContdImmediate4) {
    unsigned char raw[4];
    UnpackImmediate(offset, raw);
    // Bytes beyond the immediate's length are written as zeros.
    const CMSize used = code == kTOCContdImmediate4 ? 4 : code - kTOCImmediate0;
    for (CMSize i = used; i < 4; ++i) raw[i] = 0;
    // Every return gives the position of this segment's payload, which is what RecordBackPatch
    // keeps.
    return PutCode(control, code, nullptr, 0, raw);
  }
  if (code == kTOCOffset4Len4 || code == kTOCContdOffset4Len4) {
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(offset),
                                    static_cast<std::uint32_t>(length)};
    return PutCode(control, code, words, 2, nullptr);
  }
  if (code == kTOCOffset8Len4 || code == kTOCContdOffset8Len4) {
    // Eight-byte numbers are written as two words, high word first, and read back the same way.
    const std::uint32_t words[3] = {static_cast<std::uint32_t>(offset >> 32),
                                    static_cast<std::uint32_t>(offset),
                                    static_cast<std::uint32_t>(length)};
    return PutCode(control, code, words, 3, nullptr);
  }
  const std::uint32_t words[4] = {
      static_cast<std::uint32_t>(offset >> 32), static_cast<std::uint32_t>(offset),
      static_cast<std::uint32_t>(length >> 32), static_cast<std::uint32_t>(length)};
  return PutCode(control, code, words, 4, nullptr);
}

int cmRead1TOCSegment(TOCIOControl* control, TOCEntry* entry) {
  CMContainer container = control->container;
  // curObject, curProperty, curType and lastGeneration persist in the control across calls, so an
  // entry without a header inherits them from the one before.
  std::memset(entry, 0, sizeof(TOCEntry));
  bool header = false;
  bool generationSeen = false;
  CMObjectID refList = 0;
  int lastHeaderCode = 0;
  int code = PeekCode(control);
  if (code < 0) return 0;
  // The first code's position after any filler: the entry's start, recorded for a possible stub
  // run.
  const CMSize start = CurrentPosition(control);
  for (;;) {
    // Running out of codes after a header means a header without its segment.
    if (code < 0) ParseError(control, 127, lastHeaderCode);  // a header without its segment
    if (code == 0 || code > kTOCMaxCode) ParseError(control, 124, code);
    // With no current object, the first code must be a new object; a stub load presets curObject,
    // so its run may begin with no header.
    if (!header && control->curObject == 0 && code != kTOCNewObject) ParseError(control, 126, code);
    ++control->index;
    const CMSize32 payload = cmTOCPayloadLength(static_cast<std::uint8_t>(code));
    // Each code is written whole inside one buffer, so a payload that runs past the bytes read
    // means a damaged TOC.
    if (control->index + payload > control->bytesInBuffer) {
      cmError(container, 125, {CMReturnContainerName(container)});
      Fail();
    }
    const unsigned char* p = control->buffer + control->index;
    std::uint32_t w[4] = {};
    // Immediate payloads are raw data bytes and are not extracted as words.
    const bool raw = code >= kTOCImmediate0 && code <= kTOCContdImmediate4;
    if (!raw) {
      for (CMSize32 i = 0; i < payload / 4; ++i) w[i] = Extract4(container, p + 4 * i);
    }
    switch (code) {
      case kTOCNewObject:
      case kTOCNewProperty:
      case kTOCNewType:
        // Only one header code is allowed per entry.
        if (header) ParseError(control, 127, code);
        if (code == kTOCNewObject) {
          control->curObject = w[0];
          control->curProperty = w[1];
          control->curType = w[2];
        } else if (code == kTOCNewProperty) {
          control->curProperty = w[0];
          control->curType = w[1];
        } else {
          control->curType = w[0];
        }
        header = true;
        lastHeaderCode = code;
        break;
      case kTOCGeneration:
        // A generation must follow a header, appear once, and come before any reference list.
        if (!header || generationSeen || refList != 0) ParseError(control, 127, code);
        control->lastGeneration = w[0];
        generationSeen = true;
        break;
      case kTOCReferenceList:
        if (!header || refList != 0) ParseError(control, 127, code);
        refList = w[0];
        // A reference list of 0 is refused, since 0 means none.
        if (refList == 0) ParseError(control, 127, code);
        break;
      case kTOCOffset4Len4:
      case kTOCContdOffset4Len4:
        entry->offset = w[0];
        entry->length = w[1];
        entry->segmentFlags = code == kTOCOffset4Len4 ? kSegOffset : kSegContinued;
        break;
      case kTOCOffset8Len4:
      case kTOCContdOffset8Len4:
        entry->offset = (static_cast<CMSize>(w[0]) << 32) | w[1];
        entry->length = w[2];
        entry->segmentFlags = code == kTOCOffset8Len4 ? kSegOffset : kSegContinued;
        break;
      case kTOCOffset8Len8:
      case kTOCContdOffset8Len8:
        entry->offset = (static_cast<CMSize>(w[0]) << 32) | w[1];
        entry->length = (static_cast<CMSize>(w[2]) << 32) | w[3];
        entry->segmentFlags = code == kTOCOffset8Len8 ? kSegOffset : kSegContinued;
        break;
      case kTOCImmediate0:
      case kTOCImmediate1:
      case kTOCImmediate2:
      case kTOCImmediate3:
      case kTOCImmediate4:
      case kTOCContdImmediate4: {
        const CMSize used =
            code == kTOCContdImmediate4 ? 4 : static_cast<CMSize>(code - kTOCImmediate0);
        std::memcpy(entry->immediate, p, used);
        entry->length = used;
        entry->segmentFlags = code == kTOCContdImmediate4 ? kSegImmediateContinued : kSegImmediate;
        break;
      }
      default:  // 16 to 23 are never written
        ParseError(control, 127, code);
    }
    // Segment codes end the entry; the generation and reference-list codes, though numbered among
    // them, do not.
    control->index += payload;
    if (code >= kTOCOffset4Len4 && code != kTOCReferenceList && code != kTOCGeneration) break;
    code = PeekCode(control);
  }
  entry->objectID = control->curObject;
  entry->propertyID = control->curProperty;
  entry->typeID = control->curType;
  entry->generation = control->lastGeneration;
  entry->referenceListObjectID = refList;
  entry->entryPosition = start;
  // The entry's byte count, from its first code to the end of its segment payload, includes any
  // padding skipped between its codes.
  entry->entryBytes = control->bufferStart + control->index - start;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Writing and reading whole TOCs
// ---------------------------------------------------------------------------------------------

CMBoolean cmWriteTOC(CMContainer container, TOCIndex* index, CMObjectID startID, CMObjectID endID,
                     BackPatchRecord* backPatches, CMSize* tocOffset, CMSize* tocSize) {
  // A version1 container keeps the 1.0 layout when written.
  if (container->version1) {
    return cmOldWriteTOC(container, index, startID, endID, backPatches, tocOffset, tocSize);
  }
  return WriteTOCWith(WriteBody2, container, index, startID, endID, backPatches, false, tocOffset,
                      tocSize);
}

CMBoolean cmOldWriteTOC(CMContainer container, TOCIndex* index, CMObjectID startID,
                        CMObjectID endID, BackPatchRecord* backPatches, CMSize* tocOffset,
                        CMSize* tocSize) {
  // Writing in the 1.0 layout marks the container as version 1.0.
  container->majorVersion = 1;
  container->minorVersion = 0;
  return WriteTOCWith(WriteBody1, container, index, startID, endID, backPatches, false, tocOffset,
                      tocSize);
}

CMBoolean cmDoBackPatches(CMContainer container, const BackPatchRecord* backPatches,
                          CMSize tocOffset, CMSize tocSize, CMSize newValuesOffset,
                          CMSize newValuesSize) {
  if (container->version1) {
    return cmOldDoBackPatches(container, backPatches, tocOffset, tocSize, newValuesOffset,
                              newValuesSize);
  }
  return DoBackPatches(PatchV2, container, backPatches, tocOffset, tocSize, newValuesOffset,
                       newValuesSize);
}

CMBoolean cmOldDoBackPatches(CMContainer container, const BackPatchRecord* backPatches,
                             CMSize tocOffset, CMSize tocSize, CMSize newValuesOffset,
                             CMSize newValuesSize) {
  return DoBackPatches(PatchV1Entry, container, backPatches, tocOffset, tocSize, newValuesOffset,
                       newValuesSize);
}

CMBoolean cmReadTOC(CMContainer container, CMSize tocOffset, CMSize tocSize) {
  // Every ID named but never defined while the TOC is read adds to this count, and a nonzero total
  // fails the open.
  container->undefinedCount = 0;
  const bool ok = container->majorVersion < 2
                      ? ReadTOC1(container, tocOffset, tocSize)
                      : ReadTOC2(container, tocOffset, tocSize, DefineEntry);
  if (!ok) return 0;
  if (container->undefinedCount != 0) {
    cmError(container, 21,
            {cmUDec(container->undefinedCount).text, CMReturnContainerName(container)});
    return 0;
  }
  return 1;
}

CMBoolean cmWriteNewValuesTOC(CMContainer container, CMSize* tocOffset, CMSize* tocSize) {
  // The label names the first TOC: the container keeps its place and size.
  const CMSize firstOffset = container->tocOffset;
  const CMSize firstSize = container->tocSize;
  // A new-values TOC's own entries need no patching, so its records go to a record that is thrown
  // away.
  BackPatchRecord none{};
  // The walk covers every object from TOC object 1 up, with newValues set so that only what
  // changed through the layer is written.
  const bool ok =
      WriteTOCWith(container->version1 ? WriteBody1 : WriteBody2, container, container->index,
                   kCMTOCObjectID, 0xFFFFFFFF, &none, true, tocOffset, tocSize);
  // PlaceTOC and WriteTOCWith set these for the TOC just written; they are put back to the first
  // TOC's values.
  container->tocOffset = firstOffset;
  container->tocSize = firstSize;
  return ok ? 1 : 0;
}

namespace {

// Drops what the target said of an object whose whole content the layer gives anew.
void ForgetTargetContent(CMContainer container, CMObject_* object) {
  // Global names are unbound first so that no name entry is left pointing at segments that
  // cmFreeProperties then frees.
  cmForEachObjectSegment(object, [](ValueSegment* s) {
    // The name stays known; the layer's entry binds it again.
    if ((s->flags & kSegGlobalName) != 0 && s->globalName != nullptr)
      s->globalName->segment = nullptr;
  });
  cmFreeProperties(object, container);
}

// Matches the property and type that WriteGoneMark writes.
bool IsGoneMark(const TOCEntry& e) {
  return e.propertyID == kCMValueUpdatesProperty && e.typeID == kCMUpdatesDataType;
}

// An entry of TOC object 1 in a new-values TOC: the first drops what the target said of its user
// properties; the mark says no more, the others give them anew.
void DefineNewValuesObject1Entry(CMContainer container, const TOCEntry& e, bool propertyIDs) {
  CMObject_* object1 = cmFindObject(container->index, kCMTOCObjectID);
  // Only a gone mark or a property that cmCarriedByNewValues accepts may appear for TOC object 1.
  if (object1 == nullptr || (!IsGoneMark(e) && !cmCarriedByNewValues(e.objectID, e.propertyID))) {
    cmError(container, 16, {cmUDec(e.objectID).text, CMReturnContainerName(container)});
    Fail();
  }
  // On the first entry for object 1, it is loaded, the properties the layer carries are freed, and
  // the object is flagged; later entries only add to it.
  if ((object1->flags & kObjLayerChanged) == 0) {
    if (cmLoadedObject(object1) == nullptr) Fail();
    auto* p = static_cast<PropertyEntry*>(object1->properties.head);
    while (p != nullptr) {
      auto* next = static_cast<PropertyEntry*>(cmNext(p));
      if (cmCarriedByNewValues(kCMTOCObjectID, p->propertyID)) {
        cmFreeProperty(object1, p, container);
      }
      p = next;
    }
    object1->flags |= kObjLayerChanged;
  }
  if (!IsGoneMark(e)) DefineEntry(container, e, propertyIDs);
}

// One entry of a new-values TOC: the first entry of an object replaces the target's content of
// it; a gone mark deletes it.
void DefineNewValuesEntry(CMContainer container, const TOCEntry& e, bool propertyIDs) {
  // For a user object, the first entry from the layer drops its existing content and flags it. A
  // gone mark then deletes it, while any other entry is defined on top.
  if (e.objectID == kCMTOCObjectID) {
    DefineNewValuesObject1Entry(container, e, propertyIDs);
    return;
  }
  if (e.objectID < kCMMinUserObjectID) {
    // Only user objects (and TOC object 1, above) change through a layer; the layer's own objects
    // are in its first TOC.
    cmError(container, 16, {cmUDec(e.objectID).text, CMReturnContainerName(container)});
    Fail();
  }
  CMObject_* object = cmFindObject(container->index, e.objectID);
  if (object != nullptr && (object->flags & kObjLayerChanged) == 0) {
    if ((object->flags & kObjUndefined) == 0) ForgetTargetContent(container, object);
    object->flags |= kObjLayerChanged;
  }
  if (IsGoneMark(e)) {
    // An object that was only known as undefined has nothing to delete.
    if (object != nullptr && (object->flags & kObjUndefined) == 0) {
      cmMarkObjectDeleted(container, object);
    }
    return;
  }
  DefineEntry(container, e, propertyIDs);
  // An object new to the layer exists only after DefineEntry, so it is flagged then.
  if (object == nullptr) object = cmFindObject(container->index, e.objectID);
  if (object != nullptr) object->flags |= kObjLayerChanged;
}

}  // namespace

CMBoolean cmReadNewValuesTOC(CMContainer container, CMSize tocOffset, CMSize tocSize) {
  // Read as the layer's own entries: defined at once (no stubs), the layer its own target.
  CMContainer target = container->target;
  // The target, defining and stubReading are saved, changed for the read and restored afterwards;
  // with stubReading 0, DefineEntry never makes stubs.
  const CMBoolean defining = container->defining;
  const CMBoolean stubReading = container->stubReading;
  container->target = container;
  container->defining = 0;
  container->stubReading = 0;
  container->undefinedCount = 0;
  bool ok = true;
  try {
    if (container->majorVersion < 2) {
      // 1.0 entries are read one by one up to tocSize, with no stop at an update section as in
      // ReadTOC1, and with property IDs not made known.
      for (CMSize done = 0; done < tocSize; done += kCMV1EntrySize) {
        if (tocSize - done < kCMV1EntrySize) {
          cmError(container, 14, {CMReturnContainerName(container)});
          Fail();
        }
        TOCEntry e;
        ReadV1Entry(container, tocOffset + done, &e);
        DefineNewValuesEntry(container, e, false);
      }
    } else {
      ok = ReadTOC2(container, tocOffset, tocSize, DefineNewValuesEntry);
    }
  } catch (const cmRecoveryJump&) {
    ok = false;
  }
  container->target = target;
  container->defining = defining;
  container->stubReading = stubReading;
  // The undefined count is checked only when the read itself succeeded.
  if (ok && container->undefinedCount != 0) {
    cmError(container, 21,
            {cmUDec(container->undefinedCount).text, CMReturnContainerName(container)});
    ok = false;
  }
  return ok ? 1 : 0;
}

CMObject_* cmLoadUpStubObject(CMObject_* object) {
  // An object that is not a stub is returned as it is.
  if ((object->flags & kObjStub) == 0) return object;
  CMContainer container = object->container;
  const CMBoolean wasDefining = container->defining;
  // While the TOC is read at open, an ID met here may still be defined by a later entry: the
  // open's own count decides. Once the whole TOC has been read (TOC object 1 at open, any
  // object afterwards), an ID that names no object is an error of this load.
  const bool checkIDs = wasDefining != 0;
  const CMCount countedBefore = container->undefinedCount;
  // During open, the count is zeroed so that this load's own undefined IDs can be counted, and it
  // is restored after.
  if (checkIDs) container->undefinedCount = 0;
  container->defining = 0;
  // The caller's stream position is saved and put back after the load.
  const CMSize saved = H(container).getPosStream(container->stream);
  bool ok = true;
  if (container->majorVersion < 2) {
    try {
      // A 1.0 run is read in whole entries from stubPosition; a partial entry at its end is not
      // read.
      for (CMSize done = 0; done + kCMV1EntrySize <= object->stubLength; done += kCMV1EntrySize) {
        TOCEntry e;
        ReadV1Entry(container, object->stubPosition + done, &e);
        // Every entry in the run must belong to this object.
        if (e.objectID != object->objectID) {
          cmError(container, 127, {cmHex(0, -2).text, CMReturnContainerName(container)});
          Fail();
        }
        ValueBytes bytes;
        SetBytes(e, &bytes);
        ValueHeader* value = nullptr;
        if (cmIntDefineObject(container, e.objectID, e.propertyID, e.typeID, &bytes, e.generation,
                              e.segmentFlags, 0, kCMDefineValue, 0, 0, &value) == nullptr) {
          Fail();
        }
        // 1.0 loads make only user type IDs known, and only for values that are not protected.
        if (e.typeID > kCMMaxPredefinedID && value != nullptr &&
            (value->flags & kValProtected) == 0) {
          MakeKnown(container, e.typeID, kObjUndefined | kObjType);
        }
      }
    } catch (const cmRecoveryJump&) {
      ok = false;
    }
  } else {
    TOCIOControl* control = cmStartTOCIO(container, container->tocBufferSize, object->stubPosition,
                                         object->stubLength, 0);
    if (control == nullptr) {
      ok = false;
    } else {
      // The reader is limited to the stub's run, but it measures buffer boundaries from the TOC's
      // start as the writer did. The current identity is preset because the run may begin with no
      // header.
      control->bufferOrigin = container->tocOffset;
      control->curObject = object->objectID;
      control->curProperty = object->stubPropertyID;
      control->curType = object->stubTypeID;
      control->lastGeneration = object->stubGeneration;
      try {
        TOCEntry e;
        while (cmRead1TOCSegment(control, &e)) {
          // An entry naming another object means the recorded run does not belong to this object.
          if (e.objectID != object->objectID) ParseError(control, 127, kTOCNewObject);
          ValueBytes bytes;
          SetBytes(e, &bytes);
          ValueHeader* value = nullptr;
          CMObject_* defined =
              cmIntDefineObject(container, e.objectID, e.propertyID, e.typeID, &bytes, e.generation,
                                e.segmentFlags, 0, kCMDefineValue, 0, 0, &value);
          if (defined == nullptr) Fail();
          CheckReferences(container, e, value, defined, true);
        }
      } catch (const cmRecoveryJump&) {
        ok = false;
      }
      cmEndTOCIO(control);
    }
  }
  H(container).setPosStream(container->stream, saved, kCMPosStart);
  container->defining = wasDefining;
  if (checkIDs) {
    const CMCount undefined = container->undefinedCount;
    container->undefinedCount = countedBefore;
    // Counted afresh by each load, so a failed load refuses the object again next time.
    const bool propertyIDs = container->majorVersion >= 2;
    // The flags of the IDs this load made known are cleared, and the open's count is restored to
    // its value before the load. The object's own failure is judged by undefined alone.
    ForEachNamedObject(object, propertyIDs, [](CMObject_* named) {
      named->flags &= static_cast<std::uint16_t>(~kObjCountedUndefined);
    });
    if (ok && undefined != 0) {
      cmError(container, 21, {cmUDec(undefined).text, CMReturnContainerName(container)});
      ok = false;
    }
  }
  if (!ok) {
    // Whatever was defined goes; the object stays a stub.
    cmFreeProperties(object, container);
    // The object keeps its stub flag, so a later use loads it again.
    object->flags |= kObjStub;
    return nullptr;
  }
  object->flags &= static_cast<std::uint16_t>(~kObjStub);
  return object;
}

CMBoolean cmBuildGlobalNameTable(ValueSegment* segment) {
  ValueHeader* value = segment->value;
  CMContainer container = value->container;
  const CMSize length = segment->length;
  // A global name must come from file bytes; an immediate or empty segment is refused.
  if ((segment->flags & kSegImmediate) != 0 || length == 0) {
    cmError(container, 32, {CMReturnContainerName(container)});
    return 0;
  }
  // Counted before anything is read: names that are tails of one run of bytes are refused once
  // their sum passes the file, not read at full length each.
  if (!cmChargeFileBytes(container, length)) return 0;
  auto* entry = static_cast<GlobalNameEntry*>(
      CMMalloc(container, sizeof(GlobalNameEntry) + length, container->session));
  if (entry == nullptr) {
    cmRefundFileBytes(container, length);
    cmError(container, 30, {CMReturnContainerName(container)});
    return 0;
  }
  entry->segment = nullptr;
  // The text is stored in the same block, right after the entry header.
  char* text = cmGlobalNameText(entry);
  SetPos(container, segment->offset);
  if (H(container).readStream(container->stream, text, 1, length) != length) {
    CMFree(container, entry, container->session);
    cmRefundFileBytes(container, length);
    cmError(container, 31, {CMReturnContainerName(container)});
    return 0;
  }
  const char last = text[length - 1];
  // The name must end with its only NUL: "abc\0" (length 4) passes, "ab\0c\0" fails. A newline or
  // carriage return as the last byte gets a different error.
  if (last != '\0' || std::memchr(text, '\0', length - 1) != nullptr) {
    CMFree(container, entry, container->session);
    cmRefundFileBytes(container, length);
    cmError(container, (last == '\n' || last == '\r') ? 135 : 32,
            {CMReturnContainerName(container)});
    return 0;
  }
  CMBoolean duplicate = 0;
  // The new entry is freed when the name has one already; only its address is kept to tell.
  const auto fresh = reinterpret_cast<std::uintptr_t>(entry);
  // cmEnterGlobalName returns the entry the table holds for this name, which may be an earlier one
  // instead of entry.
  GlobalNameEntry* entered = cmEnterGlobalName(container->names, entry, &duplicate);
  // A name already in the table (read again after a failed load) keeps the entry it has.
  if (reinterpret_cast<std::uintptr_t>(entered) != fresh) cmRefundFileBytes(container, length);
  if (duplicate) {
    cmError(container, 27, {cmGlobalNameText(entered), CMReturnContainerName(container)});
    return 0;
  }
  // The segment and the name entry now point at each other, and the value's size is the name's
  // length with its NUL.
  segment->flags = kSegGlobalName;
  segment->globalName = entered;
  segment->nameWritten = 1;
  entered->segment = segment;
  cmSetTOCValueHdrFlags(value, kSegGlobalName);
  value->size = length;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Buffered data I/O
// ---------------------------------------------------------------------------------------------

IOBuffer* cmUseIOBuffer(CMContainer container, CMSize32 size) {
  // The buffer lives after the IOBuffer header in the same block; only the header is zeroed. The
  // ioBuffers list lets cmFreeAllIOBuffers release any left over.
  void* block = CMMalloc(container, sizeof(IOBuffer) + size, container->session);
  if (block == nullptr) {
    cmError(container, 101, {CMReturnContainerName(container)});
    return nullptr;
  }
  std::memset(block, 0, sizeof(IOBuffer));
  auto* io = static_cast<IOBuffer*>(block);
  io->container = container;
  io->bufferSize = size;
  io->buffer = reinterpret_cast<unsigned char*>(io + 1);
  cmAppendListCell(&container->ioBuffers, io);
  return io;
}

void cmReleaseIOBuffer(IOBuffer* io) {
  // A null buffer is accepted and ignored.
  if (io == nullptr) return;
  CMContainer container = io->container;
  cmDeleteListCell(&container->ioBuffers, io);
  CMFree(container, io, container->session);
}

void cmFreeAllIOBuffers(CMContainer container) {
  cmFreeAllListCells(container, &container->ioBuffers, container->session);
}

void cmNewBufferedInputData(IOBuffer* io, ValueHeader* value, CMSize size) {
  // Readies a read of the value from offset 0 of at most size bytes; the first read call fills the
  // buffer.
  io->value = value;
  io->index = 0;
  io->bytesInBuffer = 0;
  io->firstFill = 1;
  io->valueOffset = 0;
  io->sizeLimit = size;
}

std::uint64_t cmReadBufferedData(IOBuffer* io, CMSize32 width) {
  CMContainer container = io->container;
  // Only widths of 1, 2 and 4 can be read.
  if (width != 1 && width != 2 && width != 4) throw cmRecoveryJump{};
  if (io->bytesInBuffer - io->index < width) {
    // Refill from the first byte not yet consumed, so that unread bytes are read again.
    const CMSize consumed = io->valueOffset - (io->bytesInBuffer - io->index);
    // A refill never asks past sizeLimit or beyond the buffer's size.
    const CMSize left = io->sizeLimit > consumed ? io->sizeLimit - consumed : 0;
    const CMSize32 want = static_cast<CMSize32>(left < io->bufferSize ? left : io->bufferSize);
    const CMSize32 got = want == 0 ? 0 : cmReadValueBytes(io->value, io->buffer, consumed, want);
    // Fewer bytes than one number means the data ran out, and the read is abandoned.
    if (got < width) throw cmRecoveryJump{};
    io->valueOffset = consumed + got;
    io->bytesInBuffer = got;
    io->index = 0;
    io->firstFill = 0;
  }
  std::uint64_t number = 0;
  const unsigned char* at = io->buffer + io->index;
  if (width == 1) {
    std::uint8_t v = 0;
    H(container).extractData(container->stream, at, 1, &v);
    number = v;
  } else if (width == 2) {
    std::uint16_t v = 0;
    H(container).extractData(container->stream, at, 2, &v);
    number = v;
  } else {
    std::uint32_t v = 0;
    H(container).extractData(container->stream, at, 4, &v);
    number = v;
  }
  io->index += width;
  return number;
}

void cmNewBufferedOutputData(IOBuffer* io, ValueHeader* value, CMSize streamPosition) {
  // With a null value, the bytes go straight to the stream at streamPosition.
  io->value = value;
  io->index = 0;
  io->valueOffset = 0;
  io->streamPosition = streamPosition;
}

void cmWriteBufferedData(IOBuffer* io, CMSize32 width, std::uint64_t number) {
  CMContainer container = io->container;
  // Flushes first when the number would not fit.
  if (io->index + width > io->bufferSize) cmFlushOutputBuffer(io);
  unsigned char* at = io->buffer + io->index;
  const auto v1 = static_cast<std::uint8_t>(number);
  const auto v2 = static_cast<std::uint16_t>(number);
  const auto v4 = static_cast<std::uint32_t>(number);
  switch (width) {
    case 1:
      H(container).formatData(container->stream, at, 1, &v1);
      break;
    case 2:
      H(container).formatData(container->stream, at, 2, &v2);
      break;
    case 4:
      H(container).formatData(container->stream, at, 4, &v4);
      break;
    case 8:
      H(container).formatData(container->stream, at, 8, &number);
      break;
    // A width other than 1, 2, 4 or 8 writes nothing.
    default:
      return;
  }
  io->index += width;
  // Flushes early once 4 or fewer bytes remain: with bufferSize 16, reaching index 12 flushes.
  if (io->bufferSize - io->index <= 4) cmFlushOutputBuffer(io);
}

void cmFlushOutputBuffer(IOBuffer* io) {
  CMContainer container = io->container;
  if (io->index == 0) return;
  // For a value, cmWriteData appends the bytes as a new segment; otherwise they are written at
  // streamPosition, and both file ends grow to cover them.
  if (io->value != nullptr) {
    if (cmWriteData(io->value, io->buffer, io->index) != io->index) throw cmRecoveryJump{};
  } else {
    SetPos(container, io->streamPosition);
    if (H(container).writeStream(container->stream, io->buffer, 1, io->index) != io->index) {
      throw cmRecoveryJump{};
    }
    io->streamPosition += io->index;
    if (container->physicalEnd < io->streamPosition) container->physicalEnd = io->streamPosition;
    if (container->logicalEnd < io->streamPosition) container->logicalEnd = io->streamPosition;
  }
  // valueOffset counts the bytes flushed so far.
  io->valueOffset += io->index;
  io->index = 0;
}

CMSize cmBufferedIOftell(const IOBuffer* io) {
  // The logical position: the bytes flushed plus those still waiting in the buffer.
  return io->value != nullptr ? io->valueOffset + io->index : io->streamPosition + io->index;
}

// ---------------------------------------------------------------------------------------------
// Segment data
// ---------------------------------------------------------------------------------------------

CMSize32 cmWriteData(ValueHeader* value, const void* buffer, CMSize32 size) {
  CMContainer container = value->container;
  // Data always goes at the stream's current end, as measured by sizeStream, which is not
  // necessarily logicalEnd.
  const CMSize position = H(container).sizeStream(container->stream);
  SetPos(container, position);
  if (H(container).writeStream(container->stream, buffer, 1, size) != size) return 0;
  const CMSize end = position + size;
  container->nextFreeOffset = end;
  if (container->logicalEnd < end) container->logicalEnd = end;
  if (container->physicalEnd < end) container->physicalEnd = end;
  // The value's last segment is marked continued so that reads run into the new one; the mark is
  // undone if the append fails.
  auto* last = static_cast<ValueSegment*>(value->segments.tail);
  if (last != nullptr) {
    last->flags |= kSegContinued;
    value->flags |= kValContinued;
  }
  ValueBytes bytes;
  cmSetValueBytes(container, &bytes, kCMValueBytesOffset, position, size);
  if (cmAppendValue(value, &bytes, kSegOffset) == nullptr) {
    if (last != nullptr) last->flags &= static_cast<std::uint16_t>(~kSegContinued);
    // A failed write or append returns 0; otherwise the full size is returned.
    return 0;
  }
  return size;
}

CMSize32 cmReadValueBytes(ValueHeader* value, void* buffer, CMSize offset, CMSize32 count) {
  auto* out = static_cast<unsigned char*>(buffer);
  CMSize32 done = 0;
  CMSize within = 0;
  // cmGetStartingValue finds the segment holding offset and the offset within it. With segments of
  // 10 and 20 bytes, offset 15 starts in the second at 5.
  for (ValueSegment* s = cmGetStartingValue(value, offset, &within); s != nullptr && done < count;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    const CMSize32 want = count - done;
    const CMSize32 got = cmRead1ValueData(s, out + done, within, want);
    done += got;
    const CMSize available = s->length > within ? s->length - within : 0;
    // A segment that gave all it holds passes on to the next one; a short read from the stream
    // stops the loop.
    if (got < want && got < available) break;  // the segment delivered less than it holds
    within = 0;
  }
  return done;
}

CMSize32 cmRead1ValueData(ValueSegment* segment, void* buffer, CMSize offsetInSegment,
                          CMSize32 count) {
  // The count is clamped to what the segment holds: length 8, offset 6 and count 5 give 2.
  if (offsetInSegment >= segment->length) return 0;
  const CMSize available = segment->length - offsetInSegment;
  if (count > available) count = static_cast<CMSize32>(available);
  if (count == 0) return 0;
  // Global names are read from the name table's text, and immediates from their own bytes; only
  // offset segments touch the stream.
  if ((segment->flags & kSegGlobalName) != 0 && segment->globalName != nullptr) {
    std::memcpy(buffer, cmGlobalNameText(segment->globalName) + offsetInSegment, count);
    return count;
  }
  if ((segment->flags & kSegImmediate) != 0) {
    std::memcpy(buffer, segment->immediate + offsetInSegment, count);
    return count;
  }
  CMContainer container = segment->container;
  SetPos(container, segment->offset + offsetInSegment);
  return static_cast<CMSize32>(H(container).readStream(container->stream, buffer, 1, count));
}
