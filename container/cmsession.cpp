// Sessions, the metahandler registry, the public memory calls, error reporting and the message
// table with its insert substitution and number formatting.
#include <array>
#include <cstring>

#include "container/CMPrivate.h"

namespace {

// One entry for each error number from 0 through 135, indexed by the number itself. If the count
// were raised without adding text, the extra entries of the std::array would be null, and
// cmMessageText would return null for them. If more initializers were written than the count, the
// table would not compile.
constexpr std::size_t kMessageCount = 136;

// The library's messages by error number; "^n" marks insert n.
constexpr std::array<const char*, kMessageCount> kMessages = {
    "^0",                                                                              // 0
    "TOC index table size out of range (^0 <= range <= ^1)",                           // 1
    "Unable to allocate session (task) global data",                                   // 2
    "Cannot allocate space for handler for type \"^0\"",                               // 3
    "Cannot do a CMOpenNewContainer(...^0...) with useFlags set for update-in-place",  // 4
    "Cannot allocate CCB space for type \"^0\"",                                       // 5
    "Metahandler was not defined for type \"^0\"",                                     // 6
    "Allocation problem while looking up handler for type \"^0\"",                     // 7
    "Null metahandler pointer for type \"^0\"",                                        // 8
    "Handler routine(s) missing for operation type(s): ^0",                            // 9
    "Cannot allocate TOC for container \"^0\"",                                        // 10
    "Cannot do a CMOpenContainer(...\"^0\"...) with useFlags set for ^1",              // 11
    "Invalid magic byte sequence in label for container \"^0\" - expected \"^1\", got \"^2\"",  // 12
    "Invalid version fields in label for container \"^0\" - expected ^1.^2, got ^3.^4",       // 13
    "Incorrect byte length read while reading TOC for container \"^0\"",                      // 14
    "Cannot allocate space for TOC object entry for container \"^0\"",                        // 15
    "Multiple definition for TOC object ^0 for container \"^1\"",                             // 16
    "Cannot allocate space for TOC property entry for container \"^0\"",                      // 17
    "Invalid continued value (inconsistent types) in container \"^0\"",                       // 18
    "Cannot allocate space for TOC value entry for container \"^0\"",                         // 19
    "Invalid offset or value (^0, ^1) for TOC value entry for container \"^2\"",              // 20
    "There is (are) ^0 undefined object(s) in container \"^1\"",                              // 21
    "Cannot allocate space for constant value in container \"^0\"",                           // 22
    "Cannot add dup base type \"^0\" to type \"^1\" in container \"^2\"",                     // 23
    "Incorrect byte length written while writing TOC for \"^0\"",                             // 24
    "Have global name tied to value of wrong type in containter \"^0\"",                      // 25
    "Incorrect byte length written while writing global name \"^0\" in container \"^1\"",     // 26
    "Duplicate global name definition for \"^0\" in container \"^1\"",                        // 27
    "Object ^0 alread defined -- trying to redefine it for \"^1\" (container \"^2\")",        // 28
    "Cannot allocate space for global name \"^0\" in container \"^1\"",                       // 29
    "Cannot allocate space for global name during load in container \"^0\"",                  // 30
    "Incorrect byte length read while reading global name in container \"^0\"",               // 31
    "Invalid global name string read in container \"^0\"",                                    // 32
    "Invalid ^0 type passed to ^1 for container \"^2\"",                                      // 33
    "Objects not in same containers (containers \"^0\" and \"^1\")",                          // 34
    "Objects not in same containers (containers \"^0\", \"^1\", and \"^2\")",                 // 35
    "Min ID seed value missing in TOC object 1 in container \"^0\"",                          // 36
    "TOC object ID 1 missing in TOC in container \"^0\"",                                     // 37
    "Cannot use CMDefineValueData except for converting container \"^0\"",                    // 38
    "Attempt to define offset (^0) out of range in container \"^1\"",                         // 39
    "Attempt to use a deleted value in container \"^0\"",                                     // 40
    "Attempt to use a deleted object in container \"^0\"",                                    // 41
    "Container for ^0 (\"^1\") does not belong to the container being used (\"^2\")",         // 42
    "No value defined for object ID ^0, property \"^1\" in container \"^2\"",                 // 43
    "Cannot set a (sub)value to an already defined value (container \"^0\")",                 // 44
    "Attempting to release a value already completely released in container \"^0\"",          // 45
    "A dynamic value has not been fully released in container \"^0\"",                        // 46
    "Total free space value missing in TOC object 1 in container \"^0\"",                     // 47
    "Attempt to insert two values with the same type (^0) in container \"^1\"",               // 48
    "No value defined for CMReadValueData in container \"^0\"",                               // 49
    "Write error writing to container \"^0\"",                                                // 50
    "Cannot write to a global name in container \"^0\"",                                      // 51
    "Write/insert offset (^0) beyond end of a value in container \"^1\"",                     // 52
    "Internal error! Unknown flags setting (0x^0)",                                           // 53
    "ID seed value missing in TOC object 1 in container \"^0\"",                              // 54
    "^0 object is ambiguous in container \"^1\"",                                             // 55
    "^0 object is not for a global name in container \"^1\"",                                 // 56
    "Internal error - empty free list for property in container \"^0\"",                      // 57
    "A \"new value\" handler is not defined for type \"^0\"",                                 // 58
    "Object ID ^0 from a reference is undefined in container \"^1\"",                         // 59
    "Invalid kind of object -- expected ^0 in container \"^1\"",                              // 60
    "Cannot write to a container (\"^0\") opened for reading",                                // 61
    "Attempt to write to a protected object in container \"^0\"",                             // 62
    "Cannot read from a container (\"^0\") opened for writing",                               // 63
    "Size value missing in TOC object 1 in container \"^0\"",                                 // 64
    "Inconsistent size values between container label and TOC (container \"^0\")",            // 65
    "Internal error! TOC offset to offset/size value not found in container \"^0\"",          // 66
    "Attempt to delete to a protected object in container \"^0\"",                            // 67
    "Attempt to delete to a property with a protected value in container \"^0\"",             // 68
    "Attempt to delete to a protected value in container \"^0\"",                             // 69
    "Container \"^0\" is still open at session close time",                                   // 70
    "Cannot read from an empty embedded container value (container \"^0\")",                  // 71
    "Cannot allocate space to save embedding status while opening container \"^0\"",          // 72
    "Invalid generation number (^0) passed to ^1 (container \"^2\")",                         // 73
    "Connot allocate space for an object reference in container \"^0\")",                     // 74
    "CMGetBaseValue() may only be called from a dynamic value handler in container \"^0\"",   // 75
    "Attempt to register a ^0 name (^1) in container \"^2\" -- already defined as a ^3",      // 76
    "Embedded container (\"^0\") must be opened in same mode as its parent (\"^1\")",         // 77
    "Cannot delete a value currently in use in container \"^0\"",                             // 78
    "Memory allocator and dealocator handlers must be supplied",                              // 79
    "Unable to allocate private temporary buffer while opening type \"^0\"",                  // 80
    "Cannot move a value in a container (\"^0\") not opened for writing",                     // 81
    "Attempt to delete ^0 in a container (\"^1\") not opened for writing",                    // 82
    "Attempt to define additional data for a immediate value in container \"^0\"",            // 83
    "Cannot allocate space for TOC dynamic value entry for type \"^0\" in container \"^1\"",  // 84
    "Attempt to use dynamic value handler for ^0() recursively in container \"^1\"",          // 85
    "Invalid base (\"real\") value passed to ^0() in container \"^1\"",                       // 86
    "A value operations metahandler is not defined for type \"^0\" in container \"^1\"",      // 87
    "A \"use value\" metahandler did not create a dynamic value in container \"^0\"",         // 88
    "Cannot allocate globally unique name table for container \"^0\"",                        // 89
    "Invalid metadata format specification (%^0) for type \"^1\" in container \"^2\"",        // 90
    "Internal error - empty \"deletes\" list for property in container \"^0\"",               // 91
    "Cannot allocate space for data packet for type \"^0\" in container \"^1\"",              // 92
    "A dynamic value release handler attempted to release its base in container \"^0\"",      // 93
    "\"Use value\" handler for type \"^0\" in container \"^1\" MUST return a metahandler",    // 94
    "Total container size value missing in TOC object 1 in container \"^0\"",                 // 95
    "Internal error! TOC offset to container value not found in container \"^0\"",            // 96
    "Ambiguous updating useFlags passed to CMOpenNewContainer(...\"^0\"...) - ^1",            // 97
    "Dynamic value type handler not defined for updating in container \"^0\"",                // 98
    "Dynamic value in container \"^0\" not created to access target for updating",            // 99
    "A \"metadata\" handler is not defined for type \"^0\"",                                  // 100
    "Cannot allocate space for data I/O buffer in container \"^0\"",                          // 101
    "Incorrect byte length read while reading updates in container \"^0\"",                   // 102
    "Write error while writing updates in container \"^0\"",                                  // 103
    "Internal error! End-of-updates signal not detected in container \"^0\"",                 // 104
    "Internal error! TOC offset to updates TOC subsection not found in container \"^0\"",     // 105
    "\"New values\" TOC offset/size missing in TOC object 1 in container \"^0\"",             // 106
    "Too many objects in container \"^0\" or next user object ID > 0xFFFFFFFF",               // 107
    "Cannot allocate space for recording updating operation in container \"^0\"",             // 108
    "Container \"^0\" updating -- cannot find object ID ^1 to be ^2",                         // 109
    "Container \"^0\" updating -- cannot find a property ID ^1 in object ID ^2 to be ^3",     // 110
    "Container \"^0\" updating -- unknown control byte read (0x^1, during ^2)",               // 111
    "Container \"^0\" updating -- cannot find value (type ID ^1) in object ^2, property ^3",  // 112
    "Container \"^0\" updating -- cannot find ^1 (ID ^2) to use in ^3",                       // 113
    "Container \"^0\" updating -- invalid generation number (^1)",                            // 114
    "Container \"^0\" updating -- bad updating info (0 segment insert encountered)",          // 115
    "Container \"^0\" updating -- insert offset (^1) beyond end of a value",                  // 116
    "Container \"^0\" updating -- attempt to replace non-immediate with immediate",           // 117
    "Container \"^0\" updating -- attempt to replace non-base type value with a base type",   // 118
    "Value and referenced object not in the same containers (containers \"^0\" and \"^1\")",  // 119
    "Allocation problem while looking up global name \"^0\" in container \"^1\"",             // 120
    "Error detected in flushing output while closing container \"^0\"",                       // 121
    "Cannot delete an object with unreleased dynamic values in use in container \"^0\"",      // 122
    "Cannot allocate space for TOC I/O buffer in container \"^0\"",                           // 123
    "Invalid TOC code read (0x^0) from TOC in container \"^1\"",                              // 124
    "TOC reading out-of-sync (trying to read across buffer boundary) in container \"^0\"",    // 125
    "TOC \"parse\" error - expected object ID, got 0x^0 in container \"^1\"",                 // 126
    "TOC \"parse\" error - got 0x^0 at an unexpected time in container \"^1\"",               // 127
    "8-byte offset in container \"^0\" are not supported in this implementation",             // 128
    "Cannot delete an object currently in use in container \"^0\"",                           // 129
    "Attempting to release an object already completely released in container \"^0\"",        // 130
    "Read error while reading references in container \"^0\"",                                // 131
    "Internal error! Missing reference property or value in container \"^0\"",                // 132
    "Attempt to use a CMReference key of 0 in container \"^0\"",                              // 133
    "Cannot allocate space to record reference in container \"^0\"",                          // 134
    "Invalid global name (file \"^0\" possibly transfered as text at some point)",            // 135
};

// Compares a registry entry's type name with a bare name string, which is how a lookup is matched.
// It uses the same case-sensitive strcmp order as CompareEntries, so a lookup searches the
// registry in the same order that entering built it.
int CompareEntryName(const void* node, const void* key) {
  return std::strcmp(cmMetaHandlerName(static_cast<MetaHandlerEntry*>(const_cast<void*>(node))),
                     static_cast<const char*>(key));
}
// Orders two registry entries by their type names when a new entry is entered. Equal names compare
// as 0, which is the case cmDefineMetaHandler treats as a duplicate.
int CompareEntries(const void* node, const void* other) {
  return std::strcmp(cmMetaHandlerName(static_cast<MetaHandlerEntry*>(const_cast<void*>(node))),
                     cmMetaHandlerName(static_cast<MetaHandlerEntry*>(const_cast<void*>(other))));
}

// Calls the metahandler with no type and an operation name, then casts the address it returns to
// the requested handler type. The cast is unchecked, so the metahandler must return a routine with
// that exact signature, or null.
template <typename Handler>
Handler AskFor(CMMetaHandler metaHandler, const char* operation) {
  return reinterpret_cast<Handler>(metaHandler(nullptr, operation));
}

// Copies src into the work area (at most kCMMessageWorkArea - 1 characters).
void ToWorkArea(char (&work)[kCMMessageWorkArea], const char* src) {
  // A null source becomes the empty string; a longer source is cut short by cmCopyText.
  cmCopyText(work, sizeof work, src == nullptr ? "" : src);
}

// Caps a caller's length so that an output index up to the cap, plus its terminating null, always
// fits in the fixed work area. Lengths below kCMMessageWorkArea pass through unchanged.
CMSize32 ClampLength(CMSize32 maxLength) {
  return maxLength < kCMMessageWorkArea ? maxLength : static_cast<CMSize32>(kCMMessageWorkArea - 1);
}

}  // namespace

// Copies at most size - 1 characters and always writes a terminating null when size is above 0.
// For example, size 4 with source "abcdef" gives "abc". Size 0 writes nothing at all, and a null
// source gives "".
void cmCopyText(char* destination, std::size_t size, const char* source) {
  if (size == 0) return;
  std::size_t n = 0;
  if (source != nullptr) {
    while (n + 1 < size && source[n] != '\0') {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = '\0';
}

const char* cmMessageText(CMErrorNbr errorNumber) {
  // Numbers outside 0 through kCMMaxErrorNumber have no text. Indexing kMessages here is only in
  // range while kCMMaxErrorNumber stays below kMessageCount.
  if (errorNumber < 0 || errorNumber > kCMMaxErrorNumber) return nullptr;
  return kMessages[static_cast<std::size_t>(errorNumber)];
}

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

CMSession CMStartSession(CMMetaHandler metaHandler, CMRefCon sessionRefCon) {
  // Without a metahandler there is no way to report the failure, so it returns silently.
  if (metaHandler == nullptr) return nullptr;
  // All four routines are fetched before anything is allocated, because the session block itself
  // comes from the allocator. FreeCtrMemory is never checked, so it may be null.
  auto report = AskFor<CMReportErrorHandler>(metaHandler, "Tamrik:ReportError");
  auto alloc = AskFor<CMAllocMemoryHandler>(metaHandler, "Tamrik:AllocMemory");
  auto free = AskFor<CMFreeMemoryHandler>(metaHandler, "Tamrik:FreeMemory");
  auto freeCtr = AskFor<CMFreeCtrMemoryHandler>(metaHandler, "Tamrik:FreeCtrMemory");
  // With no reporter, none of the failures below can be announced, so it returns at once.
  if (report == nullptr) return nullptr;
  if (alloc == nullptr || free == nullptr) {
    // No session exists yet, so the error goes out with a null session and a null container.
    report(nullptr, nullptr, 79, CMInserts{nullptr, 0});
    return nullptr;
  }
  // The session block is allocated without a container, since none can exist before the session.
  auto* session = static_cast<CMSession_*>(alloc(nullptr, sizeof(CMSession_)));
  if (session == nullptr) {
    report(nullptr, nullptr, 2, CMInserts{nullptr, 0});
    return nullptr;
  }
  // Clears every field so that anything not set below starts out as zero or null.
  std::memset(session, 0, sizeof(CMSession_));
  session->allocMemory = alloc;
  session->freeMemory = free;
  session->reportError = report;
  session->freeCtrMemory = freeCtr;
  cmInitList(&session->openContainers);
  session->registry = nullptr;
  session->refCon = sessionRefCon;
  session->checking = 1;
  session->lookupStatus = 1;
  session->aborting = 0;
  return session;
}

void CMEndSession(CMSession session, CMBoolean closeContainers) {
  if (session == nullptr) return;
  // Each pass closes whatever container is at the head, so CMCloseContainer must unlink it from
  // openContainers, or this loop would never end.
  while (session->openContainers.head != nullptr) {
    auto* container = static_cast<CMContainer>(session->openContainers.head);
    if (!closeContainers) {
      // Closed without being written: its stream is closed and its memory given back too, and
      // a file it was updating is restored, so that nothing of it outlives the session.
      cmError(container, 70, {CMReturnContainerName(container)});
      // The previous flag is put back afterwards, so under CMAbortSession it stays set for the
      // remaining containers.
      const CMBoolean aborting = session->aborting;
      session->aborting = 1;
      CMCloseContainer(container);
      session->aborting = aborting;
    } else {
      CMCloseContainer(container);
    }
  }
  // The registry is freed only after every container is closed. The session block goes last,
  // through its own freeMemory routine, which CMFree reads before the block is released.
  cmFreeAllMetaHandlers(session);
  CMFree(nullptr, session, session);
}

void CMAbortSession(CMSession session) {
  // A CMAbortSession reached again while an abort is running returns at once instead of ending the
  // session twice.
  if (session == nullptr || session->aborting) return;
  session->aborting = 1;
  // Passing 1 closes every open container without reporting error 70. The session is freed, so its
  // handle must not be used afterwards.
  CMEndSession(session, 1);
}

// Returns null when there is no container or when the container has no session.
CMRefCon CMGetSessionRefCon(CMContainer container) {
  if (container == nullptr || container->session == nullptr) return nullptr;
  return container->session->refCon;
}

void CMSetSessionRefCon(CMContainer container, CMRefCon refCon) {
  if (container == nullptr || container->session == nullptr) return;
  container->session->refCon = refCon;
}

// ---------------------------------------------------------------------------------------------
// Metahandler registry
// ---------------------------------------------------------------------------------------------

MetaHandlerEntry* cmDefineMetaHandler(CMMetaHandler metaHandler, const char* typeName,
                                      CMBoolean* duplicate, CMSession session) {
  *duplicate = 0;
  // One block holds the entry followed by its name and terminating null; cmMetaHandlerName gives
  // access to the name.
  const std::size_t length = std::strlen(typeName);
  auto* entry = static_cast<MetaHandlerEntry*>(
      CMMalloc(nullptr, sizeof(MetaHandlerEntry) + length + 1, session));
  if (entry == nullptr) return nullptr;
  entry->metaHandler = metaHandler;
  std::memcpy(cmMetaHandlerName(entry), typeName, length + 1);
  // On a duplicate name, the returned entry is the one already registered, and the new block is
  // freed. Either way, callers get the entry that is actually in the registry.
  auto* entered = static_cast<MetaHandlerEntry*>(
      cmEnterSymbol(entry, &session->registry, duplicate, CompareEntries));
  if (*duplicate) CMFree(nullptr, entry, session);
  return entered;
}

MetaHandlerEntry* cmLookupMetaHandler(const char* typeName, CMSession session) {
  session->lookupStatus = 1;
  return static_cast<MetaHandlerEntry*>(
      cmLookupSymbol(typeName, session->registry, CompareEntryName));
}

void cmForEachMetaHandler(CMRefCon refCon, cmSymbolAction action, CMSession session) {
  cmForEachSymbol(session->registry, refCon, action);
}

void cmFreeAllMetaHandlers(CMSession session) {
  cmFreeAllSymbols(nullptr, &session->registry, session);
}

// Returns the handler it replaced only when the name was already registered. A first registration
// returns null, just like a failure, and only a failure reports error 3. For example, setting "t"
// once returns null; setting it again returns the first handler.
CMMetaHandler CMSetMetaHandler(CMSession session, const char* typeName, CMMetaHandler metaHandler) {
  if (session == nullptr || typeName == nullptr) return nullptr;
  CMBoolean duplicate = 0;
  MetaHandlerEntry* entry = cmDefineMetaHandler(metaHandler, typeName, &duplicate, session);
  if (entry == nullptr) {
    const char* list[] = {typeName};
    // There is no container here, so the error goes out with the session and a null container.
    session->reportError(session, nullptr, 3, CMInserts{list, 1});
    return nullptr;
  }
  if (!duplicate) return nullptr;
  CMMetaHandler previous = entry->metaHandler;
  entry->metaHandler = metaHandler;
  return previous;
}

CMMetaHandler CMGetMetaHandler(CMSession session, const char* typeName) {
  if (session == nullptr || typeName == nullptr) return nullptr;
  MetaHandlerEntry* entry = cmLookupMetaHandler(typeName, session);
  return entry == nullptr ? nullptr : entry->metaHandler;
}

// Finds the type's metahandler through the type's global name, then asks it for the operation.
CMHandlerAddr CMGetOperation(CMType targetType, const char* operationType) {
  if (!cmValidateCMObjects(targetType, kObjType)) return nullptr;
  CMContainer container = targetType->container;
  // Exactly one global-name segment must name the type.
  CMCount names = 0;
  const char* name = cmObjectsGlobalName(targetType, &names);
  // Error 56 when no global-name segment names the type; error 55 when more than one does, since
  // the lookup would be ambiguous.
  if (names == 0) {
    cmError(container, 56, {"CMGetOperation", CMReturnContainerName(container)});
    return nullptr;
  }
  if (names > 1) {
    cmError(container, 55, {"CMGetOperation", CMReturnContainerName(container)});
    return nullptr;
  }
  MetaHandlerEntry* entry = cmLookupMetaHandler(name, container->session);
  // A name registered with a null metahandler counts the same as no registration at all: error 6.
  if (entry == nullptr || entry->metaHandler == nullptr) {
    cmError(container, 6, {name});
    return nullptr;
  }
  // The metahandler's answer is returned unchecked; it is null when the metahandler does not
  // supply that operation.
  return entry->metaHandler(nullptr, operationType);
}

// ---------------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------------

void* CMMalloc(CMContainer container, CMSize size, CMSession session) {
  // Without a session there is no allocator, so it returns null and reports nothing.
  if (session == nullptr) return nullptr;
  return session->allocMemory(container, size);
}

void CMFree(CMContainer container, void* block, CMSession session) {
  // A null block or a null session is ignored, so freeing null is harmless.
  if (session == nullptr || block == nullptr) return;
  session->freeMemory(container, block);
}

// ---------------------------------------------------------------------------------------------
// Errors and messages
// ---------------------------------------------------------------------------------------------

void cmReportError(CMSession session, CMContainer container, CMErrorNbr errorNumber,
                   std::initializer_list<const char*> inserts) {
  // A caller may pass only a container; the session is then taken from that container.
  if (session == nullptr && container != nullptr) session = container->session;
  if (session == nullptr || session->reportError == nullptr) return;
  // The reporter gets the session argument only when there is no container. With a container, the
  // session argument is null and the container carries the session instead.
  session->reportError(container != nullptr ? nullptr : session, container, errorNumber,
                       CMInserts{inserts.begin(), inserts.size()});
}

// Builds the given text, then the container name, then a closing quote, each piece appended into
// the room left in a bounded buffer, and reports the result as error 0, whose message is just
// "^0". For example, the text `bad container "` with the name x gives `bad container "x"`.
// Overlong text is cut short, never overrun.
void cmRefusal(CMContainer container, const char* text) {
  char message[kCMMaxErrorString + 1];
  cmCopyText(message, sizeof message, text);
  const std::size_t used = std::strlen(message);
  cmCopyText(message + used, sizeof message - used, CMReturnContainerName(container));
  const std::size_t end = std::strlen(message);
  cmCopyText(message + end, sizeof message - end, "\"");
  cmError(container, 0, {message});
}

void cmError(CMContainer container, CMErrorNbr errorNumber,
             std::initializer_list<const char*> inserts) {
  // With no container there is no session to report through, so nothing is reported.
  if (container == nullptr) return;
  cmReportError(container->session, container, errorNumber, inserts);
}

void CMVError(CMSession session, const char* message, CMInserts inserts) {
  if (session == nullptr) return;
  // The text is copied into the session's buffer and its inserts are filled in there, in place.
  // The finished text is then reported as error 0, whose message is just its single insert.
  cmCopyText(session->messageBuffer, sizeof session->messageBuffer, message);
  CMVAddMsgInserts(session->messageBuffer, kCMMaxErrorString, inserts);
  const char* list[] = {session->messageBuffer};
  session->reportError(session, nullptr, 0, CMInserts{list, 1});
}

const char* CMReturnContainerName(CMContainer container) {
  if (container == nullptr) return "";
  // The stream's own name is used only while the stream is open and the handler supplies a name
  // routine. Otherwise the metahandler's type name is used, and failing that, "".
  if (container->handler.returnContainerName != nullptr && container->streamOpen) {
    const char* name = container->handler.returnContainerName(container->stream);
    if (name != nullptr) return name;
  }
  if (container->metaHandler != nullptr) return cmMetaHandlerName(container->metaHandler);
  return "";
}

// Reads from a copy held in the work area, so msgString can be both the source and the
// destination. Each "^n" is replaced by insert n; for example, "x ^1 y" with inserts {"a", "b"}
// gives "x b y". A '^' that is not followed by a digit is copied as it stands. The caller's buffer
// needs maxLength + 1 bytes.
char* CMVAddMsgInserts(char* msgString, CMSize32 maxLength, CMInserts inserts) {
  maxLength = ClampLength(maxLength);
  char work[kCMMessageWorkArea];
  ToWorkArea(work, msgString);
  CMSize32 out = 0;
  const char* p = work;
  while (*p != '\0' && out < maxLength) {
    // All the digits after '^' form one number, so "^10" names insert 10, not insert 1 followed by
    // a '0'.
    if (p[0] == '^' && p[1] >= '0' && p[1] <= '9') {
      std::size_t n = 0;
      ++p;
      while (*p >= '0' && *p <= '9') {
        // Saturate: a huge number names no insert, like any number beyond the count.
        n = n > 100000 ? n : n * 10 + static_cast<std::size_t>(*p - '0');
        ++p;
      }
      // An insert number past the count, a null insert list or a null insert all put in nothing.
      const char* insert =
          (n < inserts.count && inserts.text != nullptr && inserts.text[n] != nullptr)
              ? inserts.text[n]
              : "";
      while (*insert != '\0' && out < maxLength) msgString[out++] = *insert++;
      continue;
    }
    msgString[out++] = *p++;
  }
  // out is at most maxLength here, so the terminating null stays inside the caller's buffer.
  msgString[out] = '\0';
  return msgString;
}

char* CMVGetErrorString(char* buffer, CMSize32 maxLength, CMErrorNbr errorNumber,
                        CMInserts inserts) {
  maxLength = ClampLength(maxLength);
  char work[kCMMessageWorkArea];
  const char* text = cmMessageText(errorNumber);
  if (text != nullptr) {
    ToWorkArea(work, text);
    // Inserts are filled in at the work area's full size first; the result is cut to maxLength
    // only when it is copied into buffer.
    CMVAddMsgInserts(work, kCMMessageWorkArea - 1, inserts);
  } else {
    char number[24];
    // A number without text is reported by its decimal value, such as "Undefined error message for
    // error #200".
    cmltostr(errorNumber, 0, 0, number);
    ToWorkArea(work, "Undefined error message for error #");
    // The strncat bound leaves room for the terminating null in the work area.
    std::strncat(work, number, sizeof work - std::strlen(work) - 1);
  }
  // buffer must hold maxLength + 1 bytes, since the copy writes up to maxLength characters and a
  // null.
  cmCopyText(buffer, static_cast<std::size_t>(maxLength) + 1, work);
  return buffer;
}

namespace {

// Digits of magnitude, most significant first, into digits; returns their count.
int Digits(std::uint64_t magnitude, bool hex, char* digits) {
  // The do-while gives 0 a single digit, "0". Twenty-four bytes hold the 20 decimal digits of the
  // largest 64-bit magnitude.
  constexpr char kDigit[] = "0123456789ABCDEF";
  const unsigned base = hex ? 16 : 10;
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = kDigit[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

// A positive width right-justifies the number with spaces, the sign placed after the spaces. A
// negative width pads with zeros after the sign. A width no wider than the number adds nothing.
// For example, -5 at width 4 gives "  -5", and at width -4 gives "-005".
char* FormatNumber(bool negative, std::uint64_t magnitude, std::int16_t width, bool hex,
                   char* buffer) {
  char digits[24];
  const int n = Digits(magnitude, hex, digits);
  const int length = n + (negative ? 1 : 0);
  const int absWidth = width < 0 ? -width : width;
  int pos = 0;
  if (absWidth > length) {
    const int pad = absWidth - length;
    if (width > 0) {
      for (int i = 0; i < pad; ++i) buffer[pos++] = ' ';
      if (negative) buffer[pos++] = '-';
    } else {
      if (negative) buffer[pos++] = '-';
      for (int i = 0; i < pad; ++i) buffer[pos++] = '0';
    }
  } else if (negative) {
    buffer[pos++] = '-';
  }
  for (int i = 0; i < n; ++i) buffer[pos++] = digits[i];
  buffer[pos] = '\0';
  return buffer;
}

}  // namespace

char* cmltostr(std::int32_t value, std::int16_t width, CMBoolean hex, char* buffer) {
  // Hex shows the value's 32-bit pattern and never a sign: -1 gives "FFFFFFFF".
  if (hex) return FormatNumber(false, static_cast<std::uint32_t>(value), width, true, buffer);
  const bool negative = value < 0;
  // Negating after widening to 64 bits lets INT32_MIN's magnitude, 2147483648, fit without
  // overflow.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value))
               : static_cast<std::uint64_t>(value);
  return FormatNumber(negative, magnitude, width, false, buffer);
}

char* cml64tostr(std::int64_t value, std::int16_t width, CMBoolean hex, char* buffer) {
  // Values that fit in 32 bits go through cmltostr, so -1 in hex gives 8 digits. Values beyond
  // that range give the 64-bit pattern: -4294967296 gives "FFFFFFFF00000000".
  if (value >= INT32_MIN && value <= INT32_MAX) {
    return cmltostr(static_cast<std::int32_t>(value), width, hex, buffer);
  }
  if (hex) return FormatNumber(false, static_cast<std::uint64_t>(value), width, true, buffer);
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return FormatNumber(negative, magnitude, width, false, buffer);
}

// The text comes back by value inside cmNumText, so a call such as cmDec(v).text can serve as an
// insert; the temporary lasts until the end of the full expression that reports the error.
cmNumText cmDec(std::int64_t value) {
  cmNumText t;
  cml64tostr(value, 0, 0, t.text);
  return t;
}

// Formats the full unsigned 64-bit range, with no sign and no width.
cmNumText cmUDec(std::uint64_t value) {
  cmNumText t;
  char digits[24];
  const int n = Digits(value, false, digits);
  for (int i = 0; i < n; ++i) t.text[i] = digits[i];
  t.text[n] = '\0';
  return t;
}

cmNumText cmHex(std::uint32_t value, std::int16_t width) {
  cmNumText t;
  // The cast to signed is undone by cmltostr's hex path, so every 32-bit pattern comes back
  // unchanged. With a width, for example, cmHex(255, -4) gives "00FF".
  cmltostr(static_cast<std::int32_t>(value), width, 1, t.text);
  return t;
}
