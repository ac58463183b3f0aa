// Values and their data: finding, making, reading, writing, inserting, deleting and moving values,
// as immediates (up to four bytes in memory) or segments in the container's file, and the segment
// routines under them.
//
// New data always goes to the end of the file; a delete only changes the segment list. Appending
// to a value whose last segment ends at the end of the file extends that segment, so a value
// streamed in chunks stays one segment. In a container opened over an existing file, bytes that
// were there at open are never overwritten: such an overwrite is written at the end and spliced
// in, so that an aborted update leaves the previous container intact.
#include <cstring>

#include "container/CMPrivate.h"

namespace {

// The stream handlers through which the routines below size, position and write the container's
// stream.
const ContainerHandlers& H(CMContainer container) { return container->handler; }

const char* Name(CMContainer container) { return CMReturnContainerName(container); }

// Blocks go back through the container's own session, the same one the segments and placeholders
// freed below were taken from.
void Free(CMContainer container, void* block) { CMFree(container, block, container->session); }

// Raises the container's next free and highest written offsets after a write that ended at end.
void NoteWrite(CMContainer container, CMSize end) {
  container->nextFreeOffset = end;
  // Only these two ends are raised, so a write that ends short of them leaves them alone;
  // nextFreeOffset just above always takes the end of the latest write.
  if (container->logicalEnd < end) container->logicalEnd = end;
  if (container->physicalEnd < end) container->physicalEnd = end;
}

// Asked of the stream on each call, so every append is positioned by the file's real size and not
// by the offsets the container keeps.
CMSize EndOfFile(CMContainer container) { return H(container).sizeStream(container->stream); }

// Writes count bytes at the end of the file; false after a short write (nothing reported).
bool WriteAtEnd(CMContainer container, const void* data, CMSize32 count, CMSize* position) {
  const CMSize end = EndOfFile(container);
  *position = end;
  // An empty write still reports the current end as its position, so a caller gets a usable offset
  // for a zero-length piece.
  if (count == 0) return true;
  H(container).setPosStream(container->stream, end, kCMPosStart);
  const CMSize put = H(container).writeStream(container->stream, data, 1, count);
  // Bytes that did land are recorded even when the write came up short, so the container's offsets
  // keep pace with the stream while false still goes back to the caller.
  if (put != 0) NoteWrite(container, end + put);
  return put == count;
}

// Zero bytes up to the container's data alignment; error 50 after a short write.
bool PadToAlignment(CMContainer container) {
  const CMSize32 alignment = container->dataAlignment;
  // An alignment of 0 or 1 asks for no padding at all.
  if (alignment <= 1) return true;
  // The outer modulo turns a whole alignment into none: with alignment 8 and the file at 21 bytes,
  // (8 - 5) % 8 = 3 zero bytes; at 24 bytes, (8 - 0) % 8 = 0.
  CMSize gap = (alignment - EndOfFile(container) % alignment) % alignment;
  static constexpr unsigned char kZeros[16] = {};
  while (gap > 0) {
    // At most sixteen zeros per pass, so alignment 64 with a gap of 40 is written as 16, 16 and 8.
    const auto n = static_cast<CMSize32>(gap < sizeof kZeros ? gap : sizeof kZeros);
    CMSize at = 0;
    if (!WriteAtEnd(container, kZeros, n, &at)) {
      cmError(container, 50, {Name(container)});
      return false;
    }
    gap -= n;
  }
  return true;
}

bool IsImmediate(const ValueSegment* segment) { return (segment->flags & kSegImmediate) != 0; }
bool IsGlobalName(const ValueSegment* segment) { return (segment->flags & kSegGlobalName) != 0; }
// A segment in the file is one that is neither an immediate nor a global name; only such a segment
// has bytes at an offset in a stream.
bool IsFileSegment(const ValueSegment* segment) {
  return (segment->flags & (kSegImmediate | kSegGlobalName)) == 0;
}

// A value whose data is one immediate segment.
bool IsImmediateValue(const ValueHeader* value) {
  // Only a lone immediate segment counts; a value split into several segments, immediate or not,
  // takes the segment paths.
  return value->segments.count == 1 &&
         IsImmediate(static_cast<ValueSegment*>(value->segments.head));
}

// Keeps each segment's start within its value in step with the list.
void Renumber(ValueHeader* value) {
  // Starts follow the lengths in list order, so lengths 3, 0 and 5 give starts 0, 3 and 3;
  // cmGetStartingValue walks by these starts.
  CMSize at = 0;
  for (auto* s = static_cast<ValueSegment*>(value->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    s->valueOffset = at;
    at += s->length;
  }
}

// Splits segment at within (0 < within < length): the part from within on becomes a new segment
// after it with the same flags and container; the segment keeps the part before and is marked
// continued, and so is the value. None when the new segment cannot be made (error 19).
ValueSegment* SplitSegment(ValueHeader* value, ValueSegment* segment, CMSize within) {
  ValueBytes bytes;
  // Cleared first so the tail's unused immediate bytes and its offset start at zero whatever kind
  // of segment is split.
  std::memset(&bytes, 0, sizeof bytes);
  // Splitting a file segment of length 10 at 4 gives a tail of length 6 whose offset is the
  // segment's offset plus 4; an immediate tail instead takes bytes 4 on.
  bytes.length = segment->length - within;
  if (IsImmediate(segment)) {
    std::memcpy(bytes.immediate, segment->immediate + within,
                static_cast<std::size_t>(bytes.length));
  } else {
    bytes.offset = segment->offset + within;
  }
  ValueSegment* tail = cmCreateValueSegment(value, &bytes, segment->flags);
  // On failure nothing has been changed yet: the segment keeps its full length and the list is
  // untouched.
  if (tail == nullptr) return nullptr;
  // The tail is given the segment's own container, so a piece that points into another container's
  // file still points there after the split.
  tail->container = segment->container;
  cmInsertAfterListCell(&value->segments, tail, segment);
  // The list is linked before the head is shortened; starts are not renumbered here, which
  // cmInsertNewSegment and cmDeleteSegmentData do after their own changes.
  segment->length = within;
  if (IsImmediate(segment)) {
    // Bytes past the kept length are zeroed, so an immediate never carries stale bytes beyond its
    // length.
    for (CMSize i = within; i < 4; ++i) segment->immediate[i] = 0;
  }
  segment->flags |= kSegContinued;
  value->flags |= kValContinued;
  return tail;
}

// The checks of every call that changes a value's data: 61, 62, 51. A value of a target that
// passes them becomes the writing layer's.
bool CheckChangeable(ValueHeader* value) {
  // The checks and errors go to the acting container, which is the one the handle answers for.
  CMContainer container = cmActingContainer(value);
  if (!cmIsWriting(container)) {
    cmError(container, 61, {Name(container)});
    return false;
  }
  if ((value->flags & kValProtected) != 0) {
    cmError(container, 62, {Name(container)});
    return false;
  }
  if ((value->flags & kValGlobalName) != 0) {
    cmError(container, 51, {Name(container)});
    return false;
  }
  // The value is taken over only after all three checks pass, so a refused call leaves it
  // untouched.
  return cmTakeOverValue(value) != 0;
}

bool SameContainers(CMContainer a, CMContainer b) {
  if (a == b) return true;
  // The error is always reported against the first container and names both.
  cmError(a, 34, {Name(a), Name(b)});
  return false;
}

bool SameContainers(CMContainer a, CMContainer b, CMContainer c) {
  if (a == b && b == c) return true;
  cmError(a, 35, {Name(a), Name(b), Name(c)});
  return false;
}

// A file segment whose bytes were in the file before this container was opened over it.
bool HoldsBytesFromBefore(const ValueSegment* segment, CMSize within) {
  CMContainer container = segment->container;
  // Only the first byte to be replaced is compared with the size at open: with 1000 bytes at open,
  // offset 990 and within 5, position 995 counts as old.
  return IsFileSegment(segment) && container->overExistingFile &&
         segment->offset + within < container->sizeAtOpen;
}

// Replaces count bytes at within of a file segment that holds bytes from before the open: the
// new bytes go to the end of the file and are spliced in over the old ones. Gives the segment
// after the replacement (none at the end), and false in *ok after a failure.
ValueSegment* ReplaceOutOfPlace(ValueHeader* value, ValueSegment* segment, CMSize within,
                                CMSize valueOffset, const unsigned char* bytes, CMSize32 count,
                                bool* ok) {
  CMContainer container = value->container;
  *ok = false;
  CMSize position = 0;
  // The new bytes are written before the list is touched, so a failed write leaves the value as it
  // was.
  if (!WriteAtEnd(container, bytes, count, &position)) {
    cmError(container, 50, {Name(container)});
    return nullptr;
  }
  ValueSegment* added = cmInsertNewSegment(value, segment, within, position, count);
  if (added == nullptr) return nullptr;
  // The insert pushed the old bytes up by count, so they now lie at valueOffset + count through
  // valueOffset + 2 * count - 1; replacing 8 bytes at 100 deletes 108 through 115, leaving the new
  // bytes at 100 through 107.
  cmDeleteSegmentData(value, valueOffset + count, valueOffset + 2 * static_cast<CMSize>(count) - 1);
  *ok = true;
  // After the deletion the segment following the new one holds the value's next bytes, which is
  // where the caller's overwrite loop carries on.
  return static_cast<ValueSegment*>(cmNext(added));
}

// Appends to a value that has data: an immediate value grows in place while it fits in four
// bytes, and data at the file's end is extended there rather than split into a new segment.
bool AppendData(ValueHeader* value, const unsigned char* bytes, CMSize32 size) {
  CMContainer container = value->container;
  // A zero-byte append succeeds without touching the file or the value.
  if (size == 0) return true;
  auto* last = static_cast<ValueSegment*>(value->segments.tail);
  if (IsImmediate(last)) {
    // Both the value and its last segment must stay within four bytes, so "ab" plus "cd" stays
    // immediate while "ab" plus "cde" goes to the file.
    if (value->size + size <= 4 && last->length + size <= 4) {
      std::memcpy(last->immediate + last->length, bytes, size);
      last->length += size;
      value->size += size;
      return true;
    }
    // After the conversion the segment's bytes were just written at the end of the file, so the
    // check below extends that same segment with the new bytes.
    if (!cmConvertImmediate(last)) return false;
  }
  const CMSize end = EndOfFile(container);
  // A segment is extended only when it lies in this container's file and ends exactly where the
  // file ends; a segment of another container, or one followed by other data, gets the bytes
  // through cmWriteData instead.
  if (IsFileSegment(last) && last->container == container && last->offset + last->length == end) {
    CMSize position = 0;
    if (!WriteAtEnd(container, bytes, size, &position)) {
      cmError(container, 50, {Name(container)});
      return false;
    }
    last->length += size;
    value->size += size;
    return true;
  }
  if (cmWriteData(value, bytes, size) != size) {
    cmError(container, 50, {Name(container)});
    return false;
  }
  return true;
}

// The routing of a call on a dynamic layer: the value to work on (the base value when no layer
// takes the operation), or none when the layer's handler ran or the call must do nothing.
struct Route {
  ValueHeader* value;  // the base value to work on, or none
  ValueHeader* owner;  // the layer whose handler is to run, or none
  // The handler address is read from the slot of the value the call was made on, not from the
  // owner's.
  CMHandlerAddr handler;
};

Route RouteCall(ValueHeader* value, int slot, const char* operationName, const char* callerName) {
  // Four outcomes: a plain value is its own target; no owner means nothing is done; an owner that
  // is not a layer is the base to work on; a layer owner has its handler run.
  if (!cmIsDynamicLayer(value)) return {value, nullptr, nullptr};
  ValueHeader* owner = cmGetDynHandlerAddress(value, slot, operationName, callerName);
  if (owner == nullptr) return {nullptr, nullptr, nullptr};
  if (!cmIsDynamicLayer(owner)) return {owner, nullptr, nullptr};
  return {nullptr, owner, value->dynExtension->slots[slot].handler};
}

// Runs a layer's handler with the owner's busy flag set and the nesting count raised.
template <typename Handler, typename... Args>
auto CallHandler(const Route& route, int slot, Args... args) {
  ValueHeader* owner = route.owner;
  CMContainer container = owner->container;
  DynamicSlot& busy = owner->dynExtension->slots[slot];
  // The owner's slot is marked busy and the nesting count raised for the whole run of the handler.
  busy.busy = 1;
  ++container->dynamicNesting;
  struct Restore {
    CMContainer container;
    DynamicSlot& slot;
    // The guard undoes both marks when the handler returns or an exception leaves it; the count is
    // lowered only while above zero, so it never wraps below zero.
    ~Restore() {
      if (container->dynamicNesting > 0) --container->dynamicNesting;
      slot.busy = 0;
    }
  } restore{container, busy};
  // The owner goes first to the handler, followed by the call's own arguments in order.
  return reinterpret_cast<Handler>(route.handler)(owner, args...);
}

// Moves a first dynamic layer to property 25 of object, as a value of type 0 that is not dynamic
// for the move, so that it is moved like any other value.
bool MoveFirstLayer(ValueHeader* first, CMObject_* object) {
  const CMObjectID typeID = first->typeID;
  // The type and dynamic flag are cleared only for the move, so cmMoveValueHdr treats the layer as
  // an ordinary value.
  cmSetValueTypeID(first, 0);
  first->flags &= static_cast<std::uint16_t>(~kValDynamic);
  // The target property is the one the container keeps for dynamic values.
  const CMBoolean moved = cmMoveValueHdr(first, object, first->container->dynamicValueProperty);
  // Type and flag are put back whether or not the move succeeded.
  cmSetValueTypeID(first, typeID);
  first->flags |= kValDynamic;
  return moved != 0;
}

ValueHeader* FindValue(CMObject_* object, CMObjectID propertyID, CMObjectID typeID) {
  PropertyEntry* property = cmGetObjectProperty(object, propertyID);
  // An object without the property has no value of any type under it.
  if (property == nullptr) return nullptr;
  return cmGetPropertyType(property, typeID);
}

bool ValidObjectPropertyType(CMObject object, CMProperty property, CMType type) {
  if (!cmValidateCMObjects(object, 0xFFFF) || !cmValidateCMObjects(property, kObjProperty) ||
      !cmValidateCMObjects(type, kObjType)) {
    return false;
  }
  return SameContainers(object->container, property->container, type->container);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Segment routines
// ---------------------------------------------------------------------------------------------

void cmUnlistSegment(ValueHeader* value, ValueSegment* segment) {
  // The search cache is dropped, since it could still point at the segment taken out of the list.
  value->lastFound = nullptr;
  cmDeleteListCell(&value->segments, segment);
}

ValueSegment* cmGetStartingValue(ValueHeader* value, CMSize offset, CMSize* offsetInSegment) {
  *offsetInSegment = 0;
  auto* head = static_cast<ValueSegment*>(value->segments.head);
  if (head == nullptr) return nullptr;
  if ((value->flags & kValGlobalName) != 0) {
    // A global name is measured by its segment, whose length counts the name's closing NUL, not by
    // the value's size.
    if (offset >= head->length) return nullptr;  // up to and including the name's NUL
    *offsetInSegment = offset;
    return head;
  }
  // An offset at or past the size names no byte, so an empty value never yields a segment.
  if (offset >= value->size) return nullptr;
  if (value->segments.count == 1) {
    *offsetInSegment = offset;
    return head;
  }
  // From the last segment found, by the starts the segments keep; a read through the value thus
  // steps from each segment to the next.
  ValueSegment* at = value->lastFound;
  if (at == nullptr) {
    // With no cached segment the walk starts from the nearer end: for lengths 4, 6 and 5 (starts
    // 0, 4, 10, size 15), offset 12 is past 7, so it starts at the tail and finds within 2.
    at = offset < value->size / 2 ? head : static_cast<ValueSegment*>(value->segments.tail);
  }
  while (at != nullptr && offset < at->valueOffset) at = static_cast<ValueSegment*>(cmPrev(at));
  while (at != nullptr && offset - at->valueOffset >= at->length) {
    at = static_cast<ValueSegment*>(cmNext(at));
  }
  // A hit is cached, so the next search for a nearby offset starts where this one ended.
  if (at != nullptr && offset >= at->valueOffset) {
    value->lastFound = at;
    *offsetInSegment = offset - at->valueOffset;
    return at;
  }
  // Starts out of step with the lengths: found by the lengths alone.
  if (offset < value->size / 2) {
    CMSize start = 0;
    for (auto* s = head; s != nullptr; s = static_cast<ValueSegment*>(cmNext(s))) {
      if (offset < start + s->length) {
        *offsetInSegment = offset - start;
        return s;
      }
      start += s->length;
    }
    return nullptr;
  }
  CMSize end = value->size;
  for (auto* s = static_cast<ValueSegment*>(value->segments.tail); s != nullptr;
       s = static_cast<ValueSegment*>(cmPrev(s))) {
    if (s->length > end) return nullptr;  // sizes out of step: no answer rather than a wrong one
    const CMSize start = end - s->length;
    // Empty segments are passed over, so a byte is never placed in a segment that holds none.
    if (start <= offset && s->length != 0) {
      *offsetInSegment = offset - start;
      return s;
    }
    end = start;
  }
  return nullptr;
}

CMSize32 cmOverwrite1ValueData(ValueSegment* segment, const void* buffer, CMSize offsetInSegment,
                               CMSize32 count) {
  // The count is clipped to what the segment holds: length 10, offset 7 and count 5 write 3 bytes
  // and return 3.
  if (offsetInSegment >= segment->length) return 0;
  const CMSize available = segment->length - offsetInSegment;
  if (count > available) count = static_cast<CMSize32>(available);
  // A global name is never overwritten here; it reports zero bytes written.
  if (count == 0 || IsGlobalName(segment)) return 0;
  if (IsImmediate(segment)) {
    std::memcpy(segment->immediate + offsetInSegment, buffer, count);
    return count;
  }
  CMContainer container = segment->container;
  // The write lands at the segment's exact place in its own container's stream; since it stays
  // inside data that was already there, the container's ends are not moved.
  H(container).setPosStream(container->stream, segment->offset + offsetInSegment, kCMPosStart);
  if (H(container).writeStream(container->stream, buffer, 1, count) != count) {
    // The error goes to the value's container even when the segment lies in another one.
    cmError(segment->value->container, 50, {Name(segment->value->container)});
    return 0;
  }
  return count;
}

CMBoolean cmConvertImmediate(ValueSegment* segment) {
  ValueHeader* value = segment->value;
  CMContainer container = value->container;
  // Padding comes first, so the converted bytes start on the container's data alignment.
  if (!PadToAlignment(container)) return 0;
  // At most four bytes are written, the most an immediate holds.
  const auto count = static_cast<CMSize32>(segment->length < 4 ? segment->length : 4);
  CMSize position = 0;
  if (!WriteAtEnd(container, segment->immediate, count, &position)) {
    cmError(container, 50, {Name(container)});
    return 0;
  }
  segment->offset = position;
  segment->length = count;
  // Of the segment's flags only continued survives; the immediate and global-name marks go, so the
  // segment now counts as a file segment.
  segment->flags = static_cast<std::uint16_t>(segment->flags & kSegContinued);
  // The converted bytes lie in the value's own container, whatever the segment pointed at before.
  segment->container = container;
  std::memset(segment->immediate, 0, sizeof segment->immediate);
  // Only what made it an immediate goes; protection, an open embedded container and dynamic
  // state stay with the value.
  value->flags =
      static_cast<std::uint16_t>((value->flags & ~(kValImmediate | kValContinued)) | kValComplete);
  return 1;
}

ValueSegment* cmInsertNewSegment(ValueHeader* value, ValueSegment* segment, CMSize offsetInSegment,
                                 CMSize fileOffset, CMSize size) {
  // At an offset of 0 the new segment goes in front of the given one; otherwise that segment is
  // split and the new one goes between head and tail.
  ValueSegment* before = segment;
  if (offsetInSegment > 0) {
    // Example: a segment of length 10 with within 4 and size 6 becomes 4, then the new 6, then the
    // old remaining 6, and the value grows by 6.
    before = SplitSegment(value, segment, offsetInSegment);
    if (before == nullptr) return nullptr;
  }
  ValueBytes bytes;
  cmSetValueBytes(value->container, &bytes, kCMValueBytesOffset, fileOffset, size);
  // A file segment with more data after it.
  ValueSegment* added = cmCreateValueSegment(value, &bytes, kSegContinued);
  if (added == nullptr) return nullptr;
  cmInsertBeforeListCell(&value->segments, added, before);
  value->flags |= kValContinued;
  value->size += size;
  // Starts are rebuilt after the insert, since every later segment moved up by size.
  Renumber(value);
  return added;
}

void cmDeleteSegmentData(ValueHeader* value, CMSize startOffset, CMSize endOffset) {
  // The range is inclusive at both ends, so endOffset below startOffset means nothing to delete.
  if (endOffset < startOffset) return;
  CMContainer container = value->container;
  CMSize within = 0;
  ValueSegment* segment = cmGetStartingValue(value, startOffset, &within);
  // Inclusive count: offsets 5 through 9 delete 5 bytes.
  CMSize remaining = endOffset - startOffset + 1;
  CMSize deleted = 0;
  while (segment != nullptr && remaining > 0) {
    // The next segment is taken before the current one may be freed or split; a tail made by a
    // split is thus never visited, which suits since a middle deletion always uses up the rest of
    // the range.
    auto* next = static_cast<ValueSegment*>(cmNext(segment));
    const CMSize length = segment->length;
    if (within >= length) {  // an empty segment inside the range
      within = 0;
      segment = next;
      continue;
    }
    const CMSize take = length - within < remaining ? length - within : remaining;
    if (within == 0 && take == length) {
      // The last remaining segment is never freed; it becomes an empty immediate, so the value
      // keeps one segment.
      if (value->segments.count == 1) {
        // The only segment stays as an empty immediate.
        segment->offset = 0;
        segment->length = 0;
        segment->flags = kSegImmediate;
        segment->container = container;
        std::memset(segment->immediate, 0, sizeof segment->immediate);
        value->flags |= kValImmediate;
      } else {
        const bool wasLast = segment == value->segments.tail;
        cmUnlistSegment(value, segment);
        Free(container, segment);
        // When the freed segment was the tail, the new tail has nothing after it and loses its
        // continued mark.
        if (wasLast) {
          auto* last = static_cast<ValueSegment*>(value->segments.tail);
          last->flags &= static_cast<std::uint16_t>(~kSegContinued);
        }
      }
    } else if (within == 0) {  // its head
      if (IsImmediate(segment)) {
        // Deleting 1 byte from the head of a 4-byte immediate moves bytes 1 through 3 down to 0
        // through 2 and zeroes byte 3.
        std::memmove(segment->immediate, segment->immediate + take,
                     static_cast<std::size_t>(length - take));
        for (CMSize i = length - take; i < 4; ++i) segment->immediate[i] = 0;
      } else {
        segment->offset += take;
      }
      segment->length -= take;
    } else if (within + take == length) {  // its tail
      segment->length = within;
      if (IsImmediate(segment)) {
        for (CMSize i = within; i < 4; ++i) segment->immediate[i] = 0;
      }
    } else {  // its middle: the part after the range becomes a segment of its own
      // If the split fails the loop stops before counting take, so the value's size stays true to
      // the segments left in place.
      if (SplitSegment(value, segment, within + take) == nullptr) break;
      segment->length = within;
      if (IsImmediate(segment)) {
        for (CMSize i = within; i < 4; ++i) segment->immediate[i] = 0;
      }
    }
    deleted += take;
    remaining -= take;
    within = 0;
    segment = next;
  }
  // Size drops only by what was actually removed, which may be less than asked when the range ran
  // past the last segment.
  value->size -= deleted;
  // With at most one segment left nothing continues, so both the value and its head lose the
  // continued mark.
  if (value->segments.count <= 1) {
    value->flags &= static_cast<std::uint16_t>(~kValContinued);
    if (value->segments.head != nullptr) {
      static_cast<ValueSegment*>(value->segments.head)->flags &=
          static_cast<std::uint16_t>(~kSegContinued);
    }
  }
  Renumber(value);
}

CMBoolean cmMoveValueHdr(ValueHeader* value, CMObject_* object, CMObject_* property) {
  CMContainer container = value->container;
  PropertyEntry* oldProperty = value->property;
  // A value not listed under any property cannot be moved.
  if (oldProperty == nullptr) return 0;
  CMObject_* oldObject = oldProperty->object;
  // Moving a value to the spot where it already is succeeds and changes nothing.
  if (oldObject == object && oldProperty->propertyID == property->objectID) return 1;
  // The neighbour before it is kept so that a failed move can put the value back in its old place.
  auto* previous = static_cast<ValueHeader*>(cmPrev(value));
  cmUnlistValue(oldProperty, value);

  // The object is redefined with the old object's kind, and taken to be a plain object when none
  // of the three kind flags is set.
  std::uint16_t kind = oldObject->flags & (kObjObject | kObjProperty | kObjType);
  if (kind == 0) kind = kObjObject;
  ValueHeader* placeholder = nullptr;
  // cmDefineObject makes a placeholder value at the new object, property and type; the moved value
  // then replaces it in that list and the placeholder is freed.
  CMObject_* defined =
      cmDefineObject(container, object->objectID, property->objectID, value->typeID, nullptr,
                     value->generation, 0, kind, &placeholder);
  if (defined == nullptr || placeholder == nullptr) {
    // Back where it stood.
    cmListValue(oldProperty, value,
                static_cast<ValueHeader*>(previous != nullptr ? cmNext(previous)
                                                              : oldProperty->values.head));
    return 0;
  }
  PropertyEntry* newProperty = placeholder->property;
  cmReplaceListedValue(newProperty, placeholder, value);
  Free(container, placeholder);
  value->property = newProperty;
  // A property left with no values is freed from the old object.
  if (oldProperty->values.count == 0) {
    cmFreeProperty(oldObject, oldProperty, container);
  }
  return 1;
}

CMBoolean cmWriteValueBytes(ValueHeader* value, const void* buffer, CMSize offset, CMSize32 size) {
  CMContainer container = value->container;
  auto* bytes = static_cast<const unsigned char*>(buffer);
  // A value without data accepts only a write at offset 0; any other offset is error 52.
  if (value->segments.count == 0) {
    if (offset != 0) {
      cmError(container, 52, {cmUDec(offset).text, Name(container)});
      return 0;
    }
    // Up to four bytes become one immediate segment; more go to the file after padding to the data
    // alignment.
    if (size <= 4) {
      ValueBytes immediate;
      cmSetImmediateBytes(&immediate, bytes, size);
      return cmAppendValue(value, &immediate, kSegImmediate) != nullptr ? 1 : 0;
    }
    if (!PadToAlignment(container)) return 0;
    if (cmWriteData(value, bytes, size) != size) {
      cmError(container, 50, {Name(container)});
      return 0;
    }
    return 1;
  }
  // A write that starts inside the value first overwrites what is there, then appends whatever
  // runs past the end: writing 6 bytes at offset 8 of a 10-byte value overwrites 2 bytes and
  // appends 4.
  if (offset != value->size) {
    CMSize within = 0;
    ValueSegment* segment = cmGetStartingValue(value, offset, &within);
    // An offset past the end finds no segment and is refused, so a write never leaves a hole.
    if (segment == nullptr) {
      cmError(container, 52, {cmUDec(offset).text, Name(container)});
      return 0;
    }
    CMSize32 done = 0;
    while (segment != nullptr && done < size) {
      // Empty segments give zero available bytes and are stepped over.
      const CMSize available = segment->length > within ? segment->length - within : 0;
      const CMSize32 want = size - done;
      const auto count = static_cast<CMSize32>(available < want ? available : want);
      if (count == 0) {
        within = 0;
        segment = static_cast<ValueSegment*>(cmNext(segment));
        continue;
      }
      // Bytes that were in the file at open are replaced by a fresh copy at the file's end rather
      // than written over.
      if (HoldsBytesFromBefore(segment, within)) {
        bool ok = false;
        segment =
            ReplaceOutOfPlace(value, segment, within, offset + done, bytes + done, count, &ok);
        // After a failure the bytes already overwritten stay written and the call reports failure.
        if (!ok) return 0;
      } else {
        if (cmOverwrite1ValueData(segment, bytes + done, within, count) != count) return 0;
        segment = static_cast<ValueSegment*>(cmNext(segment));
      }
      done += count;
      within = 0;
    }
    // A write that fit entirely inside the value appends nothing.
    if (done == size) return 1;
    bytes += done;
    size -= done;
  }
  return AppendData(value, bytes, size) ? 1 : 0;
}

void cmDeleteValueBytes(ValueHeader* value, CMSize offset, CMSize size) {
  // An empty range, or one starting at or past the end, changes nothing.
  if (size == 0 || offset >= value->size) return;
  const CMSize room = value->size - offset;
  // The count is clipped to the value's end: deleting 5 bytes at offset 7 of a 10-byte value
  // removes 3.
  const CMSize count = size < room ? size : room;
  if (IsImmediateValue(value)) {
    auto* segment = static_cast<ValueSegment*>(value->segments.head);
    const auto at = static_cast<std::size_t>(offset);
    const auto n = static_cast<std::size_t>(count);
    const auto length = static_cast<std::size_t>(segment->length);
    // The bytes after the range move down over it and the freed ones are zeroed, so "abcd" with 2
    // deleted at 1 becomes "ad" followed by two zero bytes.
    std::memmove(segment->immediate + at, segment->immediate + at + n, length - at - n);
    for (std::size_t i = length - n; i < 4; ++i) segment->immediate[i] = 0;
    segment->length -= count;
    value->size -= count;
    return;
  }
  // cmDeleteSegmentData takes an inclusive end, hence the minus one.
  cmDeleteSegmentData(value, offset, offset + count - 1);
}

// ---------------------------------------------------------------------------------------------
// Finding and making values
// ---------------------------------------------------------------------------------------------

CMCount CMCountValues(CMObject object, CMProperty property, CMType type) {
  if (!cmValidateCMObjects(object, 0xFFFF) || !cmValidateCMObjects(property, kObjProperty))
    return 0;
  if (type != nullptr) {
    if (!cmValidateCMObjects(type, kObjType) ||
        !SameContainers(object->container, property->container, type->container)) {
      return 0;
    }
  } else if (!SameContainers(object->container, property->container)) {
    return 0;
  }
  PropertyEntry* entry = cmGetObjectProperty(object, property->objectID);
  if (entry == nullptr) return 0;
  // Without a type every value of the property counts; with one the answer is 0 or 1, since a
  // property holds at most one value of each type here.
  if (type == nullptr) return entry->values.count;
  return cmGetPropertyType(entry, type->objectID) != nullptr ? 1 : 0;
}

CMValue CMUseValue(CMObject object, CMProperty property, CMType type) {
  if (!ValidObjectPropertyType(object, property, type)) return nullptr;
  ValueHeader* value = FindValue(object, property->objectID, type->objectID);
  if (value == nullptr) return nullptr;
  // A value with layers over it is handed out as its top layer, whose use count is raised instead
  // of the value's.
  if (value->dynValue != nullptr && !cmIsDynamicLayer(value)) {
    ++value->dynValue->useCount;
    return value->dynValue;
  }
  ValueHeader* result = cmFollowTypes(value, type, 0, nullptr);
  if (result == nullptr) return nullptr;
  // The use count goes up only once the types have been followed successfully.
  ++value->useCount;
  return result;
}

CMValue CMGetNextValue(CMObject object, CMProperty property, CMValue currValue) {
  if (!cmValidateCMObjects(object, 0xFFFF) || !cmValidateCMObjects(property, kObjProperty)) {
    return nullptr;
  }
  if (!SameContainers(object->container, property->container)) return nullptr;
  if (currValue != nullptr) {
    if (!cmValidateCMValue(currValue) ||
        !SameContainers(object->container, cmActingContainer(currValue))) {
      return nullptr;
    }
    // A layer handed out for a value stands for the value below it.
    currValue = cmBaseOfLayer(currValue);
  }
  PropertyEntry* entry = cmGetObjectProperty(object, property->objectID);
  if (entry == nullptr) return nullptr;
  ValueHeader* next = nullptr;
  if (currValue == nullptr) {
    next = static_cast<ValueHeader*>(entry->values.head);
  } else if (currValue->property == entry) {
    next = static_cast<ValueHeader*>(cmNext(currValue));
  }
  if (next == nullptr) return nullptr;
  // The next value is looked up by its type's object, so it comes back through CMUseValue like any
  // first use.
  CMObject_* type = cmFindObject(object->container->index, next->typeID);
  if (type == nullptr) return nullptr;
  // The result is the handle CMUseValue gives: the value, or its top dynamic layer, whose use
  // the caller releases like any other.
  return CMUseValue(object, property, type);
}

CMValue CMVNewValue(CMObject object, CMProperty property, CMType type, CMArgList arguments) {
  if (!ValidObjectPropertyType(object, property, type)) return nullptr;
  CMContainer container = object->container;
  if (!cmIsWriting(container)) {
    cmError(container, 61, {Name(container)});
    return nullptr;
  }
  // The object is loaded before any value is defined on it.
  if (cmLoadedObject(object) == nullptr) return nullptr;
  ValueHeader* value = nullptr;
  if (cmDefineObject(container, object->objectID, property->objectID, type->objectID, nullptr,
                     container->generation, 0, kObjObject, &value) == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  // A missing argument list becomes an empty cursor.
  cmArgCursor cursor{arguments.words, arguments.words != nullptr ? arguments.count : 0, 0};
  ValueHeader* result = cmFollowTypes(value, type, 1, &cursor);
  if (result == nullptr) return nullptr;
  // A fresh value starts with exactly one use, the handle given back.
  value->useCount = 1;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Value data
// ---------------------------------------------------------------------------------------------

CMSize CMGetValueSize(CMValue value) {
  if (!cmValidateCMValue(value)) return 0;
  const Route route =
      RouteCall(value, kCMDynGetValueSize, "Tamrik:CMGetValueSize", "CMGetValueSize");
  if (route.owner != nullptr) {
    return CallHandler<CMGetValueSizeHandler>(route, kCMDynGetValueSize);
  }
  // A call that the routing swallowed reports a size of zero.
  if (route.value == nullptr) return 0;
  return route.value->size;
}

CMSize32 CMReadValueData(CMValue value, void* buffer, CMSize offset, CMSize32 maxSize) {
  if (!cmValidateCMValue(value)) return 0;
  const Route route =
      RouteCall(value, kCMDynReadValueData, "Tamrik:CMReadValueData", "CMReadValueData");
  if (route.owner != nullptr) {
    return CallHandler<CMReadValueDataHandler>(route, kCMDynReadValueData, buffer, offset, maxSize);
  }
  value = route.value;
  // No buffer, a zero size, or a swallowed call reads nothing and raises no error.
  if (value == nullptr || maxSize == 0 || buffer == nullptr) return 0;
  CMContainer container = value->container;
  // A value that has no data at all is error 49, while reading past the end of one that has data
  // just returns 0.
  if (value->segments.count == 0) {
    cmError(container, 49, {Name(container)});
    return 0;
  }
  if (offset >= value->size) return 0;
  CMSize within = 0;
  ValueSegment* segment = cmGetStartingValue(value, offset, &within);
  auto* out = static_cast<unsigned char*>(buffer);
  CMSize32 done = 0;
  while (segment != nullptr && done < maxSize) {
    const CMSize32 want = maxSize - done;
    const CMSize available = segment->length > within ? segment->length - within : 0;
    const CMSize32 got = cmRead1ValueData(segment, out + done, within, want);
    done += got;
    // The read stops when a segment hands back fewer bytes than it holds and than were asked; a
    // short segment that did give all it holds is crossed into the next one.
    if (got < want && got < available) break;  // the segment delivered less than it holds
    within = 0;
    segment = static_cast<ValueSegment*>(cmNext(segment));
  }
  return done;
}

CMSize CMGetValueDataOffset(CMValue value, CMSize offset, std::int16_t* errorCode) {
  std::int16_t ignored = 0;
  // A missing error slot is replaced by a local one, so the code below can always set it.
  std::int16_t& error = errorCode != nullptr ? *errorCode : ignored;
  error = 0;
  // This call works on the handle it is given, with no routing through layers.
  if (!cmValidateCMValue(value)) {
    error = -1;
    return 0;
  }
  CMContainer container = value->container;
  if (value->segments.count == 0) {
    cmError(container, 49, {Name(container)});
    error = -1;
    return 0;
  }
  CMSize within = 0;
  ValueSegment* segment = cmGetStartingValue(value, offset, &within);
  // Immediates have no place in the file, and a global name has one only once it has been written.
  const bool inFile = segment != nullptr && !IsImmediate(segment) &&
                      (!IsGlobalName(segment) || segment->nameWritten);
  if (!inFile) {
    error = -1;
    return 0;
  }
  return segment->offset + within;
}

void CMWriteValueData(CMValue value, const void* buffer, CMSize offset, CMSize32 size) {
  if (!cmValidateCMValue(value) || buffer == nullptr) return;
  // The handle is checked before routing and, below, the base as well when the routing picked
  // another value.
  if (!CheckChangeable(value)) return;
  const Route route =
      RouteCall(value, kCMDynWriteValueData, "Tamrik:CMWriteValueData", "CMWriteValueData");
  if (route.owner != nullptr) {
    CallHandler<CMWriteValueDataHandler>(route, kCMDynWriteValueData, buffer, offset, size);
    return;
  }
  if (route.value == nullptr) return;
  if (route.value != value && !CheckChangeable(route.value)) return;
  cmWriteValueBytes(route.value, buffer, offset, size);
}

void CMDefineValueData(CMValue value, CMSize offset, CMSize size) {
  if (!cmValidateCMValue(value)) return;
  CMContainer container = value->container;
  // Data already in the file can be defined only while the container is being converted.
  if ((container->useFlags & kCMConverting) == 0) {
    cmError(container, 38, {Name(container)});
    return;
  }
  if (!CheckChangeable(value)) return;
  const CMSize limit = container->sizeLimit;
  // Checked without adding the two: with a limit of 100, offset 90 and size 20, 20 fits but 90 is
  // past 80, so the range is refused and no overflowing sum is ever formed.
  if (!(size <= limit && offset <= limit - size)) {
    cmError(container, 39, {cmUDec(offset).text, Name(container)});
    return;
  }
  ValueBytes bytes;
  cmSetValueBytes(container, &bytes, kCMValueBytesOffset, offset, size);
  auto* last = static_cast<ValueSegment*>(value->segments.tail);
  if (last == nullptr) {
    cmAppendValue(value, &bytes, kSegOffset);
    return;
  }
  // Only a file segment can be followed by defined data; a value ending in an immediate or a name
  // is error 83.
  if (!IsFileSegment(last)) {
    cmError(container, 83, {Name(container)});
    return;
  }
  // A range that starts where the last segment ends extends that segment instead of adding one.
  if (last->container == container && last->offset + last->length == offset) {
    last->length += size;
    value->size += size;
    return;
  }
  // The last segment is marked continued before the append and unmarked again if the append fails.
  last->flags |= kSegContinued;
  value->flags |= kValContinued;
  if (cmAppendValue(value, &bytes, kSegOffset) == nullptr) {
    last->flags &= static_cast<std::uint16_t>(~kSegContinued);
  }
}

void CMInsertValueData(CMValue value, const void* buffer, CMSize offset, CMSize32 size) {
  if (!cmValidateCMValue(value) || buffer == nullptr || size == 0) return;
  if (!CheckChangeable(value)) return;
  const Route route =
      RouteCall(value, kCMDynInsertValueData, "Tamrik:CMInsertValueData", "CMInsertValueData");
  if (route.owner != nullptr) {
    CallHandler<CMInsertValueDataHandler>(route, kCMDynInsertValueData, buffer, offset, size);
    return;
  }
  if (route.value == nullptr) return;
  if (route.value != value && !CheckChangeable(route.value)) return;
  value = route.value;
  CMContainer container = value->container;
  // An insert into an empty value or at the end is an ordinary write, which may keep the data as
  // an immediate.
  if (value->segments.count == 0 || offset == value->size) {
    cmWriteValueBytes(value, buffer, offset, size);
    return;
  }
  if (offset > value->size) {
    cmError(container, 52, {cmUDec(offset).text, Name(container)});
    return;
  }
  // A lone immediate stays immediate while the result fits in four bytes: inserting "X" at 1 into
  // "ab" shifts "b" to index 2 and gives "aXb".
  if (IsImmediateValue(value)) {
    auto* segment = static_cast<ValueSegment*>(value->segments.head);
    if (value->size + size <= 4) {
      const auto at = static_cast<std::size_t>(offset);
      const auto length = static_cast<std::size_t>(segment->length);
      std::memmove(segment->immediate + at + size, segment->immediate + at, length - at);
      std::memcpy(segment->immediate + at, buffer, size);
      segment->length += size;
      value->size += size;
      return;
    }
    // A value that will not fit is moved to the file first, and the insert goes on as for file
    // data.
    if (!cmConvertImmediate(segment)) return;
  }
  CMSize within = 0;
  ValueSegment* segment = cmGetStartingValue(value, offset, &within);
  if (segment == nullptr) {
    cmError(container, 52, {cmUDec(offset).text, Name(container)});
    return;
  }
  CMSize position = 0;
  // The inserted bytes always go to the file's end and are spliced in, so no existing byte moves
  // in the file.
  if (!WriteAtEnd(container, buffer, size, &position)) {
    cmError(container, 50, {Name(container)});
    return;
  }
  cmInsertNewSegment(value, segment, within, position, size);
}

void CMDeleteValueData(CMValue value, CMSize offset, CMSize size) {
  if (!cmValidateCMValue(value) || size == 0) return;
  if (!CheckChangeable(value)) return;
  const Route route =
      RouteCall(value, kCMDynDeleteValueData, "Tamrik:CMDeleteValueData", "CMDeleteValueData");
  if (route.owner != nullptr) {
    CallHandler<CMDeleteValueDataHandler>(route, kCMDynDeleteValueData, offset, size);
    return;
  }
  if (route.value == nullptr) return;
  if (route.value != value && !CheckChangeable(route.value)) return;
  // cmDeleteValueBytes clips the range to the value's end.
  cmDeleteValueBytes(route.value, offset, size);
}

// ---------------------------------------------------------------------------------------------
// Moving, describing, releasing and deleting values
// ---------------------------------------------------------------------------------------------

void CMMoveValue(CMValue value, CMObject object, CMProperty property) {
  if (!cmValidateCMValue(value) || !cmValidateCMObjects(object, 0xFFFF) ||
      !cmValidateCMObjects(property, kObjProperty)) {
    return;
  }
  if (!SameContainers(cmActingContainer(value), object->container, property->container)) return;
  CMContainer container = cmActingContainer(value);
  if (!cmIsWriting(container)) {
    cmError(container, 81, {Name(container)});
    return;
  }
  // The object must be loaded and the value taken over before anything moves.
  if (cmLoadedObject(object) == nullptr || !cmTakeOverValue(value)) return;
  if ((value->flags & kValDynamic) == 0) {
    cmMoveValueHdr(value, object, property);
    return;
  }
  ValueHeader* base = cmBaseOfLayer(value);
  // Only the top layer of a dynamic value may be moved; it stands for the whole stack.
  if (!cmIsDynamicLayer(value) || base->dynValue != value) {
    cmError(container, 86, {"CMMoveValue", Name(container)});
    return;
  }
  // The first layer lives under property 25 of the base value's object and goes with it.
  ValueHeader* first = value;
  // The walk goes down to the layer sitting directly on the base.
  while (cmIsDynamicLayer(first) && first->dynExtension->below != base) {
    first = first->dynExtension->below;
  }
  CMObject_* oldObject = base->property != nullptr ? base->property->object : nullptr;
  // The first layer moves before the base; should the base fail to move, the layer is moved back
  // so it stays beside its base.
  if (oldObject == nullptr || !MoveFirstLayer(first, object)) return;
  if (!cmMoveValueHdr(base, object, property)) {
    MoveFirstLayer(first, oldObject);  // the layer stays with its base
    return;
  }
  object->flags |= kObjDynValues;
  // The old object keeps its dynamic-values flag only while it still has the dynamic value
  // property.
  if (oldObject != object && cmGetObjectProperty(oldObject, kCMDynamicValueProperty) == nullptr) {
    oldObject->flags &= static_cast<std::uint16_t>(~kObjDynValues);
  }
}

void CMGetValueInfo(CMValue value, CMContainer* container, CMObject* object, CMProperty* property,
                    CMType* type, CMGeneration* generation) {
  if (!cmValidateCMValue(value)) return;
  const Route route =
      RouteCall(value, kCMDynGetValueInfo, "Tamrik:CMGetValueInfo", "CMGetValueInfo");
  if (route.owner != nullptr) {
    CallHandler<CMGetValueInfoHandler>(route, kCMDynGetValueInfo, container, object, property, type,
                                       generation);
    return;
  }
  value = route.value;
  if (value == nullptr) return;
  CMContainer owner = cmActingContainer(value);
  // Each result is filled only when its pointer is given; any may be null.
  if (container != nullptr) *container = owner;
  if (object != nullptr) *object = value->property != nullptr ? value->property->object : nullptr;
  if (property != nullptr) {
    *property = value->property != nullptr ? cmFindObject(owner->index, value->property->propertyID)
                                           : nullptr;
  }
  if (type != nullptr) *type = cmFindObject(owner->index, value->typeID);
  if (generation != nullptr) *generation = value->generation;
}

void CMSetValueType(CMValue value, CMType type) {
  if (!cmValidateCMValue(value) || !cmValidateCMObjects(type, kObjType)) return;
  if (!SameContainers(cmActingContainer(value), type->container)) return;
  const Route route =
      RouteCall(value, kCMDynSetValueType, "Tamrik:CMSetValueType", "CMSetValueType");
  if (route.owner != nullptr) {
    CallHandler<CMSetValueTypeHandler>(route, kCMDynSetValueType, type);
    return;
  }
  value = route.value;
  if (value == nullptr) return;
  CMContainer container = value->container;
  if (value->property != nullptr) {
    ValueHeader* other = cmGetPropertyType(value->property, type->objectID);
    // Another value of the same type under the same property makes the change error 48; setting a
    // value's own type again passes.
    if (other != nullptr && other != value) {
      cmError(container, 48, {cmGetGlobalTypeName(container, type->objectID), Name(container)});
      return;
    }
  }
  // The type is changed only after the value has been taken over.
  if (!cmTakeOverValue(value)) return;
  cmSetValueTypeID(value, type->objectID);
}

void CMSetValueGeneration(CMValue value, CMGeneration generation) {
  if (!cmValidateCMValue(value)) return;
  const Route route = RouteCall(value, kCMDynSetValueGeneration, "Tamrik:CMSetValueGeneration",
                                "CMSetValueGeneration");
  if (route.owner != nullptr) {
    CallHandler<CMSetValueGenerationHandler>(route, kCMDynSetValueGeneration, generation);
    return;
  }
  value = route.value;
  if (value == nullptr) return;
  // A generation of zero is refused with error 73.
  if (generation == 0) {
    cmError(value->container, 73, {"0", "CMSetValueGeneration", Name(value->container)});
    return;
  }
  if (!cmTakeOverValue(value)) return;
  value->generation = generation;
}

CMContainer CMGetValueContainer(CMValue value) {
  if (!cmValidateCMValue(value)) return nullptr;
  return cmActingContainer(value);
}

CMRefCon CMGetValueRefCon(CMValue value) {
  if (!cmValidateCMValue(value)) return nullptr;
  return value->refCon;
}

void CMSetValueRefCon(CMValue value, CMRefCon refCon) {
  if (!cmValidateCMValue(value)) return;
  value->refCon = refCon;
}

void CMReleaseValue(CMValue value) {
  if (!cmValidateCMValue(value)) return;
  CMContainer container = value->container;
  // The base being released at this moment cannot be released again from within.
  if (value == container->releasingBase) {
    cmError(container, 93, {Name(container)});
    return;
  }
  // Releasing a value with no uses left is error 45 and changes nothing.
  if (value->useCount == 0) {
    cmError(container, 45, {Name(container)});
    return;
  }
  if (cmIsDynamicLayer(value) && value->useCount == 1 && cmBaseOfLayer(value)->dynValue != value) {
    // A lower layer's use belongs to the layer over it: taking it down would leave that one
    // over freed layers.
    cmError(container, 86, {"CMReleaseValue", Name(container)});
    return;
  }
  --value->useCount;
  // The last release of a layer takes the layers down with it.
  if (value->useCount == 0 && cmIsDynamicLayer(value)) cmReleaseDynamicValueLayers(value);
}

void CMDeleteValue(CMValue value) {
  if (!cmValidateCMValue(value)) return;
  CMContainer container = cmActingContainer(value);
  if (!cmIsWriting(container)) {
    cmError(container, 82, {"value", Name(container)});
    return;
  }
  if ((value->flags & (kValProtected | kValEmbedded)) != 0) {
    cmError(container, 69, {Name(container)});
    return;
  }
  // A value still used by more than one handle is not deleted; a single use is allowed.
  if (value->useCount >= 2) {
    cmError(container, 78, {Name(container)});
    return;
  }
  if ((value->flags & kValDynamic) != 0) {
    ValueHeader* base = cmBaseOfLayer(value);
    if (!cmIsDynamicLayer(value) || base->dynValue != value) {
      cmError(container, 86, {"CMDeleteValue", Name(container)});
      return;
    }
    // The top layer's use is dropped, its layers released, and then the base is marked deleted.
    value->useCount = 0;
    cmReleaseDynamicValueLayers(value);
    cmMarkValueDeleted(container, base, 0);
    return;
  }
  if (value->dynValue != nullptr) {
    // The layers over it would be left over a deleted value; the top layer is the handle to
    // delete.
    cmError(container, 86, {"CMDeleteValue", Name(container)});
    return;
  }
  // An ordinary value is marked deleted in its acting container.
  cmMarkValueDeleted(container, value, 0);
}
