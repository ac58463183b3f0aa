// Dynamic values and data packets: the layers that a type's registered handlers put over its
// values, the routing of value calls through them, taking them down again, and the data packets
// that carry a new value's arguments to its type's handlers.
//
// The first layer over a base value is a value of its own under property 25 of the base value's
// object; further layers are made the same way and then taken off that property. The base value
// points to the top layer, and each layer's extension to the value just below it.
#include <array>
#include <cstring>

#include "container/CMPrivate.h"

namespace {

const char* Name(CMContainer container) { return CMReturnContainerName(container); }

void Free(CMContainer container, void* block) { CMFree(container, block, container->session); }

constexpr std::size_t kOperationCount = kCMDynSlotCount;

// The value operations a layer can take over, by slot.
constexpr std::array<const char*, kOperationCount> kOperationNames = {
    "Tamrik:CMGetValueSize",        // kCMDynGetValueSize
    "Tamrik:CMReadValueData",       // kCMDynReadValueData
    "Tamrik:CMWriteValueData",      // kCMDynWriteValueData
    "Tamrik:CMInsertValueData",     // kCMDynInsertValueData
    "Tamrik:CMDeleteValueData",     // kCMDynDeleteValueData
    "Tamrik:CMGetValueInfo",        // kCMDynGetValueInfo
    "Tamrik:CMSetValueType",        // kCMDynSetValueType
    "Tamrik:CMSetValueGeneration",  // kCMDynSetValueGeneration
    "Tamrik:CMReleaseValue",        // kCMDynReleaseValue
};

// ---------------------------------------------------------------------------------------------
// Metadata formats
// ---------------------------------------------------------------------------------------------

enum class Field { kByte, kShort, kLong, kWord, kText, kCounted, kUnknown };

struct Directive {
  Field field;
  char letters[3];  // as written after the %, for messages
};

// Reads the directive after a '%' at *format and moves past it.
Directive NextDirective(const char** format) {
  const char* p = *format;
  Directive d{Field::kUnknown, {}};
  auto take = [&](Field field, std::size_t count) {
    d.field = field;
    for (std::size_t i = 0; i < count && p[i] != '\0'; ++i) d.letters[i] = p[i];
    *format = p + count;
  };
  switch (p[0]) {
    case 'c':
      take(Field::kByte, 1);
      break;
    case 'd':
      take(Field::kShort, 1);
      break;
    case 'i':
      take(Field::kLong, 1);
      break;
    case 'l':
      take(Field::kLong, p[1] == 'd' ? 2 : 1);
      break;
    case 'o':
    case 'p':
    case 'v':
      take(Field::kWord, 1);
      break;
    case 's':
      take(Field::kText, 1);
      break;
    case '*':
      take(p[1] == 's' ? Field::kCounted : Field::kUnknown, p[1] == '\0' ? 1 : 2);
      break;
    case '\0':
      *format = p;
      break;
    default:
      take(Field::kUnknown, 1);
      break;
  }
  return d;
}

// The width of a fixed-size field.
std::size_t Width(Field field) {
  switch (field) {
    case Field::kByte:
      return 1;
    case Field::kShort:
      return 2;
    case Field::kLong:
      return 4;
    case Field::kWord:
      return sizeof(void*);  // words that may carry a pointer
    case Field::kText:
    case Field::kCounted:
    case Field::kUnknown:
      return 0;
  }
  return 0;
}

// The caller's next argument; an argument that was not given reads as 0.
std::uintptr_t NextArgument(cmArgCursor* arguments) {
  if (arguments == nullptr || arguments->next >= arguments->count) return 0;
  return arguments->words[arguments->next++];
}

const char* TypeName(CMObject_* type) {
  const char* name = cmIsGlobalNameObject(type, kCMTypeNameProperty);
  return name != nullptr ? name : "?";
}

void ReportBadDirective(CMObject_* type, const Directive& d) {
  CMContainer container = type->container;
  cmError(container, 90, {d.letters, TypeName(type), Name(container)});
}

// The packet size of a format over the arguments (consumed from a copy); false after error 90.
bool PacketSize(CMObject_* type, const char* format, cmArgCursor arguments, std::size_t* size) {
  std::size_t total = 0;
  for (const char* p = format; *p != '\0';) {
    if (*p++ != '%') continue;
    const Directive d = NextDirective(&p);
    switch (d.field) {
      case Field::kUnknown:
        ReportBadDirective(type, d);
        return false;
      case Field::kText: {
        const char* text = reinterpret_cast<const char*>(NextArgument(&arguments));
        total += (text != nullptr ? std::strlen(text) : 0) + 1;
        break;
      }
      case Field::kCounted: {
        const std::uint64_t count = NextArgument(&arguments);
        NextArgument(&arguments);
        if (count > SIZE_MAX / 2) {  // no memory could hold it
          ReportBadDirective(type, d);
          return false;
        }
        total += sizeof(std::uint64_t) + static_cast<std::size_t>(count);
        break;
      }
      case Field::kByte:
      case Field::kShort:
      case Field::kLong:
      case Field::kWord:
        NextArgument(&arguments);
        total += Width(d.field);
        break;
    }
  }
  *size = total;
  return true;
}

// Writes the packet's fields over the caller's arguments, which are consumed.
void FillPacket(const char* format, cmArgCursor* arguments, unsigned char* packet) {
  unsigned char* out = packet;
  for (const char* p = format; *p != '\0';) {
    if (*p++ != '%') continue;
    const Directive d = NextDirective(&p);
    switch (d.field) {
      case Field::kByte: {
        const auto v = static_cast<std::uint8_t>(NextArgument(arguments));
        std::memcpy(out, &v, 1);
        out += 1;
        break;
      }
      case Field::kShort: {
        const auto v = static_cast<std::uint16_t>(NextArgument(arguments));
        std::memcpy(out, &v, 2);
        out += 2;
        break;
      }
      case Field::kLong: {
        const auto v = static_cast<std::uint32_t>(NextArgument(arguments));
        std::memcpy(out, &v, 4);
        out += 4;
        break;
      }
      case Field::kWord: {
        const std::uintptr_t v = NextArgument(arguments);
        std::memcpy(out, &v, sizeof v);
        out += sizeof v;
        break;
      }
      case Field::kText: {
        const char* text = reinterpret_cast<const char*>(NextArgument(arguments));
        const std::size_t n = (text != nullptr ? std::strlen(text) : 0);
        if (n != 0) std::memcpy(out, text, n);
        out[n] = '\0';
        out += n + 1;
        break;
      }
      case Field::kCounted: {
        const std::uint64_t count = NextArgument(arguments);
        const auto* bytes = reinterpret_cast<const unsigned char*>(NextArgument(arguments));
        std::memcpy(out, &count, sizeof count);
        out += sizeof count;
        const auto n = static_cast<std::size_t>(count);
        if (bytes != nullptr) {
          std::memcpy(out, bytes, n);
        } else {
          std::memset(out, 0, n);
        }
        out += n;
        break;
      }
      case Field::kUnknown:
        return;  // refused by PacketSize before
    }
  }
  *out = '\0';
}

// ---------------------------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------------------------

// The type metahandler registered under the type's name, or none.
CMMetaHandler TypeMetaHandler(CMObject_* type) {
  const char* name = cmIsGlobalNameObject(type, kCMTypeNameProperty);
  if (name == nullptr) return nullptr;
  MetaHandlerEntry* entry = cmLookupMetaHandler(name, type->container->session);
  return entry != nullptr ? entry->metaHandler : nullptr;
}

template <typename Handler>
Handler Ask(CMMetaHandler metaHandler, const char* operation) {
  return metaHandler != nullptr ? reinterpret_cast<Handler>(metaHandler(nullptr, operation))
                                : nullptr;
}

// Frees one layer and its extension: a first layer (under property 25) is deleted like any
// value; a further layer, on no list, is kept on the deleted-values list or freed.
void DiscardLayer(CMContainer container, ValueHeader* layer) {
  DynamicValueExtension* extension = layer->dynExtension;
  layer->dynExtension = nullptr;
  if ((layer->flags & kValDynamicState) == 0) {
    cmMarkValueDeleted(container, layer, 0);
  } else if (cmKeepDeletedRefNums(container->index)) {
    layer->flags |= kValDeleted;
    layer->property = nullptr;
    cmAppendListCell(&container->deletedValues, layer);
  } else {
    Free(container, layer);
  }
  Free(container, extension);
}

// Clears the object's dynamic-values flag when the first layer is the last one of its property.
void ForgetFirstLayer(CMContainer container, ValueHeader* first) {
  PropertyEntry* property = first->property;
  if (property != nullptr && property->values.count == 1) {
    property->object->flags &= static_cast<std::uint16_t>(~kObjDynValues);
  }
  if (container->dynamicValueCount > 0) --container->dynamicValueCount;
}

// A new dynamic layer over value (the base value or a layer already over it), which the base
// value then reaches first.
ValueHeader* DefineLayer(ValueHeader* value, ValueHeader* base, CMObject_* type,
                         CMMetaHandler valueOps, CMRefCon refCon) {
  CMContainer container = value->container;
  CMObject_* object = base->property->object;
  ValueHeader* layer = nullptr;
  if (cmDefineObject(container, object->objectID, kCMDynamicValueProperty, type->objectID, nullptr,
                     container->generation, kSegDynamic, kObjObject, &layer) == nullptr ||
      layer == nullptr) {
    return nullptr;
  }
  auto* extension = static_cast<DynamicValueExtension*>(
      CMMalloc(container, sizeof(DynamicValueExtension), container->session));
  if (extension == nullptr) {
    cmError(container, 84, {TypeName(type), Name(container)});
    cmMarkValueDeleted(container, layer, 1);
    return nullptr;
  }
  std::memset(extension, 0, sizeof(DynamicValueExtension));
  extension->below = value;
  extension->valueOps = valueOps;
  layer->dynExtension = extension;
  layer->refCon = refCon;
  layer->useCount = 1;
  base->dynValue = layer;
  object->flags |= kObjDynValues;
  if (value == base) {
    ++container->dynamicValueCount;
  } else {
    PropertyEntry* property = layer->property;
    cmUnlistValue(property, layer);
    layer->property = nullptr;
    layer->flags |= kValDynamicState;
  }
  return layer;
}

// A type's handler makes a new value from the caller's arguments, packed as the type's metadata
// format describes them.
bool NewValue(ValueHeader* value, CMObject_* type, CMMetaHandler metaHandler,
              cmArgCursor* arguments) {
  CMContainer container = value->container;
  auto newValue = Ask<CMNewValueHandler>(metaHandler, "Tamrik:NewValue");
  if (newValue == nullptr) {
    cmError(container, 58, {TypeName(type), Name(container)});
    return false;
  }
  auto metaData = Ask<CMMetaDataHandler>(metaHandler, "Tamrik:DefineMetaData");
  if (metaData == nullptr) {
    cmError(container, 100, {TypeName(type), Name(container)});
    return false;
  }
  const char* format = metaData(type);
  unsigned char* packet = nullptr;
  if (format != nullptr && *format != '\0') {
    std::size_t size = 0;
    cmArgCursor none{nullptr, 0, 0};
    if (!PacketSize(type, format, arguments != nullptr ? *arguments : none, &size)) return false;
    packet = static_cast<unsigned char*>(CMMalloc(container, size + 1, container->session));
    if (packet == nullptr) {
      cmError(container, 92, {TypeName(type), Name(container)});
      return false;
    }
    FillPacket(format, arguments, packet);
  }
  const CMBoolean made = newValue(value, type, packet);
  if (packet != nullptr) Free(container, packet);
  return made != 0;
}

}  // namespace

ValueHeader* cmBaseOfLayer(ValueHeader* value) {
  while (cmIsDynamicLayer(value)) value = value->dynExtension->below;
  return value;
}

namespace {

// The types being followed, outermost first: a base-type list that leads back to a type on the
// way is not followed again.
struct TypePath {
  static constexpr std::size_t kMaxDepth = 64;
  CMObject_* types[kMaxDepth];
  std::size_t depth;
  bool Holds(const CMObject_* type) const {
    for (std::size_t i = 0; i < depth; ++i) {
      if (types[i] == type) return true;
    }
    return false;
  }
};

ValueHeader* FollowTypes(ValueHeader* value, CMObject_* type, CMBoolean isNew,
                         cmArgCursor* arguments, TypePath* path);

// A type's base types are followed first, so their layers lie below the type's own.
ValueHeader* FollowBaseTypes(ValueHeader* value, CMObject_* type, CMBoolean isNew,
                             cmArgCursor* arguments, TypePath* path) {
  CMContainer container = value->container;
  PropertyEntry* baseTypes = cmGetObjectProperty(type, kCMBaseTypeProperty);
  ValueHeader* list =
      baseTypes != nullptr ? cmGetPropertyType(baseTypes, kCMBaseTypeListType) : nullptr;
  if (list == nullptr || path->depth >= TypePath::kMaxDepth) return value;
  path->types[path->depth++] = type;
  for (auto* s = static_cast<ValueSegment*>(list->segments.head); s != nullptr && value != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    const auto id = static_cast<CMObjectID>(cmGetNumber(s->immediate, 4, 1));
    CMObject_* baseType = cmFindObject(container->index, id);
    if (baseType == nullptr || (baseType->flags & kObjType) == 0 || path->Holds(baseType)) continue;
    value = FollowTypes(value, baseType, isNew, arguments, path);
  }
  --path->depth;
  return value;
}

ValueHeader* FollowTypes(ValueHeader* value, CMObject_* type, CMBoolean isNew,
                         cmArgCursor* arguments, TypePath* path) {
  value = FollowBaseTypes(value, type, isNew, arguments, path);
  if (value == nullptr) return nullptr;
  CMContainer container = value->container;

  CMMetaHandler metaHandler = TypeMetaHandler(type);
  auto useValue = Ask<CMUseValueHandler>(metaHandler, "Tamrik:UseValue");
  if (useValue == nullptr) return value;

  ValueHeader* base = cmBaseOfLayer(value);
  bool ok = !isNew || NewValue(value, type, metaHandler, arguments);
  if (ok && base->dynValue != nullptr && base->dynValue != value) {
    cmError(container, 86, {isNew ? "CMNewValue" : "CMUseValue", Name(container)});
    ok = false;
  }
  // The layer is made before the use handler runs: what the handler takes on (a file it opens)
  // is then always given back through the layer's release handler, never lost to a layer that
  // could not be made.
  ValueHeader* layer = ok ? DefineLayer(value, base, type, nullptr, nullptr) : nullptr;
  if (layer != nullptr) {
    CMMetaHandler valueOps = nullptr;
    CMRefCon refCon = nullptr;
    ok = useValue(value, type, &valueOps, &refCon) != 0;
    if (ok && valueOps == nullptr) {
      cmError(container, 94, {TypeName(type), Name(container)});
      ok = false;
    }
    if (ok) {
      layer->dynExtension->valueOps = valueOps;
      layer->refCon = refCon;
      return layer;
    }
    value = layer;
  }
  cmDeleteAllDynamicValueLayers(value, isNew);
  return nullptr;
}

}  // namespace

ValueHeader* cmFollowTypes(ValueHeader* value, CMObject_* type, CMBoolean isNew,
                           cmArgCursor* arguments) {
  TypePath path{};
  return FollowTypes(value, type, isNew, arguments, &path);
}

ValueHeader* cmGetDynHandlerAddress(ValueHeader* layer, int slot, const char* operationName,
                                    const char* callerName) {
  CMContainer container = layer->container;
  DynamicSlot& mine = layer->dynExtension->slots[slot];
  if (mine.busy) {
    cmError(container, 85, {callerName, Name(container)});
    return nullptr;
  }
  if (mine.owner == nullptr) {
    ValueHeader* at = layer;
    while (cmIsDynamicLayer(at)) {
      CMHandlerAddr handler = at->dynExtension->valueOps != nullptr
                                  ? at->dynExtension->valueOps(nullptr, operationName)
                                  : nullptr;
      if (handler != nullptr) {
        mine.handler = handler;
        mine.owner = at;
        if (at != layer) {
          at->dynExtension->slots[slot].handler = handler;
          at->dynExtension->slots[slot].owner = at;
        }
        break;
      }
      at = at->dynExtension->below;
    }
    if (mine.owner == nullptr) mine.owner = at;  // the base value does the work
  }
  ValueHeader* owner = mine.owner;
  if (cmIsDynamicLayer(owner) && owner->dynExtension->slots[slot].busy) {
    cmError(container, 85, {callerName, Name(container)});  // its handler is already running
    return nullptr;
  }
  return owner;
}

void cmDeleteAllDynamicValueLayers(ValueHeader* value, CMBoolean deleteValue) {
  CMContainer container = value->container;
  if (cmIsDynamicLayer(value)) {
    ValueHeader* base = cmBaseOfLayer(value);
    ValueHeader* first = value;
    while (first->dynExtension->below != base) first = first->dynExtension->below;
    ForgetFirstLayer(container, first);
    while (cmIsDynamicLayer(value)) {
      ValueHeader* below = value->dynExtension->below;
      DynamicValueExtension* extension = value->dynExtension;
      value->dynExtension = nullptr;
      if ((value->flags & kValDynamicState) == 0) {
        cmMarkValueDeleted(container, value, 1);
      } else {
        Free(container, value);
      }
      Free(container, extension);
      value = below;
    }
    base->dynValue = nullptr;
  }
  if (deleteValue) cmMarkValueDeleted(container, value, 1);
}

void cmReleaseDynamicValueLayers(ValueHeader* layer) {
  CMContainer container = layer->container;
  ValueHeader* base = cmBaseOfLayer(layer);
  ValueHeader* value = layer;
  while (cmIsDynamicLayer(value)) {
    DynamicValueExtension* extension = value->dynExtension;
    ValueHeader* below = extension->below;
    auto release =
        Ask<CMReleaseValueHandler>(extension->valueOps, kOperationNames[kCMDynReleaseValue]);
    if (release != nullptr) {
      DynamicSlot& slot = extension->slots[kCMDynReleaseValue];
      ValueHeader* releasing = container->releasingBase;
      slot.busy = 1;
      ++container->dynamicNesting;
      container->releasingBase = below;
      release(value);
      container->releasingBase = releasing;
      if (container->dynamicNesting > 0) --container->dynamicNesting;
      slot.busy = 0;
    }
    base->dynValue = cmIsDynamicLayer(below) ? below : nullptr;
    if ((value->flags & kValDynamicState) == 0) ForgetFirstLayer(container, value);
    DiscardLayer(container, value);
    value = below;
  }
  if (base->useCount > 0) --base->useCount;
}

void cmFreeDynamicValueLayers(CMContainer container, ValueHeader* base) {
  ValueHeader* value = base->dynValue;
  base->dynValue = nullptr;
  while (value != nullptr && cmIsDynamicLayer(value)) {
    DynamicValueExtension* extension = value->dynExtension;
    ValueHeader* below = extension->below;
    value->dynExtension = nullptr;
    Free(container, extension);
    // A first layer is freed with property 25; a further one is on no list.
    if ((value->flags & kValDynamicState) != 0) Free(container, value);
    value = below;
  }
}

void cmReleaseAllDynamicValues(CMContainer container) {
  if (container->dynamicValueCount == 0 || container->index == nullptr) return;
  struct Found {
    CMObject_* objects[64];
    std::size_t count;
  };
  // Objects are collected a batch at a time: releasing changes what the walk would see. Release
  // handlers that keep making layers cannot hold the abort up for ever.
  constexpr int kMaxPasses = 1 << 16;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    Found found{};
    cmForEachObject(container->index, 0, 0xFFFFFFFF, &found, [](CMObject_* object, CMRefCon ref) {
      auto* f = static_cast<Found*>(ref);
      if ((object->flags & kObjDynValues) != 0 && f->count < 64) f->objects[f->count++] = object;
    });
    if (found.count == 0) return;
    for (std::size_t i = 0; i < found.count; ++i) {
      CMObject_* object = found.objects[i];
      PropertyEntry* layers = cmGetObjectProperty(object, kCMDynamicValueProperty);
      while (layers != nullptr && layers->values.head != nullptr) {
        auto* first = static_cast<ValueHeader*>(layers->values.head);
        if (!cmIsDynamicLayer(first)) break;
        ValueHeader* base = first->dynExtension->below;
        ValueHeader* top = base->dynValue != nullptr ? base->dynValue : first;
        const bool last = layers->values.count == 1;
        cmReleaseDynamicValueLayers(top);
        if (last || layers->values.head == first) break;  // gone with its last value, or stuck
      }
      object->flags &= static_cast<std::uint16_t>(~kObjDynValues);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Public calls
// ---------------------------------------------------------------------------------------------

CMValue CMGetBaseValue(CMValue value) {
  if (!cmValidateCMValue(value)) return nullptr;
  CMContainer container = value->container;
  if (container->dynamicNesting == 0) {
    cmError(container, 75, {Name(container)});
    return nullptr;
  }
  return cmIsDynamicLayer(value) ? value->dynExtension->below : nullptr;
}

CMCount cmVScanDataPacketGuts(CMObject_* type, const char* metaData, const void* dataPacket,
                              CMScanDestinations destinations) {
  const auto* in = static_cast<const unsigned char*>(dataPacket);
  std::size_t next = 0;
  auto destination = [&]() -> void* {
    return destinations.pointers != nullptr && next < destinations.count
               ? destinations.pointers[next++]
               : nullptr;
  };
  CMCount stored = 0;  // a field without a destination is passed over, not stored
  for (const char* p = metaData; *p != '\0';) {
    if (*p++ != '%') continue;
    void* to = destination();
    const Directive d = NextDirective(&p);
    switch (d.field) {
      case Field::kUnknown:
        ReportBadDirective(type, d);
        return 0;
      case Field::kByte:
      case Field::kShort:
      case Field::kLong:
      case Field::kWord: {
        const std::size_t width = Width(d.field);
        if (to != nullptr) {
          std::memcpy(to, in, width);
          ++stored;
        }
        in += width;
        break;
      }
      case Field::kText: {
        const std::size_t n = std::strlen(reinterpret_cast<const char*>(in)) + 1;
        if (to != nullptr) {
          std::memcpy(to, in, n);
          ++stored;
        }
        in += n;
        break;
      }
      case Field::kCounted: {
        std::uint64_t count = 0;
        std::memcpy(&count, in, sizeof count);
        if (to != nullptr) {
          std::memcpy(to, &count, sizeof count);
          ++stored;
        }
        in += sizeof count;
        void* bytes = destination();
        if (bytes != nullptr) {
          std::memcpy(bytes, in, static_cast<std::size_t>(count));
          ++stored;
        }
        in += count;
        break;
      }
    }
  }
  return stored;
}

CMCount CMVScanDataPacket(CMType type, CMMetaData metaData, CMDataPacket dataPacket,
                          CMScanDestinations destinations) {
  if (!cmValidateCMObjects(type, kObjType)) return 0;
  if (metaData == nullptr || dataPacket == nullptr || *metaData == '\0') return 0;
  return cmVScanDataPacketGuts(type, metaData, dataPacket, destinations);
}
