// Shared records, value types, result codes and the entry protocol of the host
// interface. Everything here is plain C so that a plug-in and the host agree on
// layouts whatever compiler built them; the C++ section at the end only packs
// the variable argument lists of the suite wrappers into tagged arrays.
//
// Across the suites an argument named reserved (reserved1, reserved2, ... where
// a call has several) is one this host ignores; callers pass a constant,
// usually 0.
#ifndef KAVANTA_HOST_QVTYPES_H
#define KAVANTA_HOST_QVTYPES_H

#include <stddef.h>
#include <stdint.h>

#include "host/QVCore.h"
#include "platform/files/kvfilespec.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Result codes the host itself produces (0 is success everywhere).
enum {
  kQVNoErr = 0,
  kQVErrGeneral = 1,
  kQVErrMemory = 2,
  kQVNotHandled = 5,  // callbacks: "not mine" / disabled
  kQVErrNoItem = 6,
  kQVErrFileNotFound = 12,
  kQVErrFileExists = 14,
  kQVErrFileAccess = 22,   // a file cannot be created, read or written
  kQVErrAbsent = 34,       // key, index or entry absent
  kQVErrWrongType = 35,    // key present with a value of another type
  kQVErrBadArgument = 47,  // null pointer, unknown kind, unreadable text
  kQVErrCancelled = 54,    // cancelled by the user
  kQVErrTransitionReplaced = 119,
  kQVErrNothingToExport = 173,    // no sequence, or one without duration
  kQVErrUnexportableMedia = 178,  // the sequence plays protected media
  kQVErrDiskFull = 184,
  kQVErrFileTooLarge = 185,  // the file passed the size the system lets this process write
  kQVErrTooLarge = 189,      // the result would exceed 2147483647 bytes
  kQVErrTextTooLong = 225
};

// ---------------------------------------------------------------------------
// Value types of dictionary entries.
typedef int32_t QVValueType;
enum {
  kQVTypeDict = 0,  // dictionary or list (QVDictInt*), reference
  kQVTypeInt32 = 1,
  kQVTypeFloat32 = 3,
  kQVTypeFloat64 = 4,
  kQVTypeBool = 5,       // one byte
  kQVTypeHandler = 6,    // handler object (block whose first field is a QVHandlerProc)
  kQVTypeBlock = 7,      // any host memory block, reference
  kQVTypeFlag = 8,       // presence only
  kQVTypeQuality = 11,   // int32 render quality
  kQVTypeFileRec = 12,   // QVFileRec*, reference
  kQVTypeRect = 17,      // QVRect
  kQVTypeTime = 22,      // QVTimeValue
  kQVTypePointer = 23,   // raw pointer, never retained (suites, stream functions)
  kQVTypeItemSpec = 30,  // QVItemSpec
  kQVTypeString = 31,    // host string (UTF-8), reference
  kQVTypeInt64 = 33
};

// Opaque host objects; each is a reference-counted host memory block.
typedef struct QVDictInt QVDictInt;
typedef struct QVFileRec QVFileRec;
typedef struct QVListRecord QVListRecord;
typedef struct QVPtrList QVPtrList;

// The root dictionary is addressed as node -1.
#define kQVRootDict ((QVDictInt*)(intptr_t)-1)
// Interned key ids carry this bit; smaller positive integers are 1-based indices.
#define kQVKeyBit 0x40000000

// ---------------------------------------------------------------------------
// Records. Field order and meaning are fixed; widths follow this build.
typedef struct QVTimeValue {
  double frames;  // real frames from 00:00:00:00
  int32_t base;   // 24, 25, 30, 60, or 2398, 2997, 5994 for the 1000/1001 rates
  uint8_t drop;   // drop-frame labels
} QVTimeValue;

typedef struct QVRect {
  int32_t top;
  int32_t left;
  int32_t bottom;
  int32_t right;
} QVRect;

// An item's identity, compared by kind, then track, then index.
typedef struct QVItemSpec {
  int8_t kind;
  int16_t track;
  int32_t index;
} QVItemSpec;

// The platform part of a file specification, QVPlatformFileSpec, is the system's own
// (platform/files/kvfilespec.h).

// Long Unicode name: length in UTF-16 units, then the units.
typedef struct QVUniName {
  uint16_t length;
  uint16_t units[255];
} QVUniName;

enum {
  kQVFileSpecUnresolved = 0,
  kQVFileSpecFile = 1,
  kQVFileSpecFolder = 3,
  kQVFileSpecOffline = 4
};

typedef struct QVFileSpec {
  int32_t kind;
  QVPlatformFileSpec platform;
  uint32_t value;  // four-character file type where one is set
  QVUniName name;
} QVFileSpec;

// Handed as refcon to a movie progress procedure.
typedef struct QVProgressInfoRec {
  int32_t id;
  int32_t low;
  int32_t high;
  const char* text;
  const char* title;
  uint8_t callerOwnsWindow;
} QVProgressInfoRec;

typedef struct QVSoundFormatRec {
  uint32_t channels;
  uint32_t bits;
  double rate;
  uint8_t flag;  // 0
} QVSoundFormatRec;

// A suite's 16-byte identifier; the first three fields are kept in machine
// byte order.
typedef struct QVSuiteID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} QVSuiteID;

// ---------------------------------------------------------------------------
// Entry protocol.

// PluginStart(version, selector, lib, object): version 6; selectors 0 (lib is
// the dictionary suite), 1 (object is the plug-in file), 2 (fetch suites),
// 3 (register). Any other version or selector answers 5.
enum { kQVPluginVersion = 6 };
enum {
  kQVSelectorDictionary = 0,
  kQVSelectorPluginFile = 1,
  kQVSelectorSuites = 2,
  kQVSelectorRegister = 3
};
typedef int32_t (*QVPluginStartProc)(int32_t version, int32_t selector, void* lib, void* object);
#define kQVPluginStartName "PluginStart"

// A registered command callback: (message, kind, parameters, reference).
typedef int32_t (*QVCommandProc)(int32_t message, int32_t kind, QVDictInt* params, void* reference);
// A view's or dialog's handler: (message, kind, data, view).
typedef int32_t (*QVHandlerProc)(int32_t message, int32_t kind, QVDictInt* data, void* view);

// Message pairs (message class, kind) the host sends.
enum {
  kQVMsgStartupClass = 4,
  kQVMsgStartup = 12,      // (4,12)
  kQVMsgShutdown = 13,     // (4,13)
  kQVMsgCanOpen = 17,      // (4,17)
  kQVMsgSaveOptions = 34,  // (4,34)
  kQVMsgLateStartup = 74,  // (4,74)
  kQVMsgActivated = 77,    // (4,77)
  kQVMsgMenuClass = 1,
  kQVMsgMenuSetupBegin = 20,  // (1,20)
  kQVMsgMenuEnable = 21,      // (1,21) {"command"}
  kQVMsgMenuSetupEnd = 22,    // (1,22)
  kQVMsgModalIdle = 17,       // (1,17)
  kQVMsgRunClass = 5,
  kQVMsgRun = 1,  // (5,1) {"command"}
  kQVMsgOpenClass = 3,
  kQVMsgOpen = 5,   // (3,5)
  kQVMsgClose = 8,  // (3,8)
  kQVMsgViewClass = 7,
  kQVMsgViewShow = 40,     // (7,40)
  kQVMsgViewHide = 41,     // (7,41)
  kQVMsgViewCommand = 84,  // (7,84) {"command"}
  kQVMsgViewBind = 129,    // (7,129) data = dictionary
  kQVMsgViewChanged = 133  // (7,133) {"view"}
};

// Alert styles.
enum {
  kQVAlertNote = 1,
  kQVAlertThreeButton = 8,
  kQVAlertError = 0x10001,
  kQVAlertInfo = 0x20001,
  kQVAlertWarning = 0x20002,
  kQVAlertQuestion = 0x40010
};

// ---------------------------------------------------------------------------
// Tagged argument of the calls the interface writes with variable argument
// lists (key paths, QVDictBuild, QVDictGetValues, QVStringFormat). An integer
// 0 where a key is expected ends a path; the host reads the rest by position.
enum { kQVArgInt = 1, kQVArgText = 2, kQVArgPointer = 3 };
typedef struct QVArg {
  int32_t tag;
  int32_t number;       // kQVArgInt; for kQVArgPointer the pointee's value type, or 0
  const void* pointer;  // kQVArgText (a C or host string) or kQVArgPointer
} QVArg;

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
#include <type_traits>

namespace qv_detail {

template <typename>
inline constexpr bool kAlwaysFalse = false;

// For the address of a number, the value type it points at (so that a
// template can print a float32 or a float64 alike); 0 for anything else.
template <typename T>
constexpr int32_t PointeeHint() {
  if constexpr (std::is_same_v<T, int32_t>) return kQVTypeInt32;
  if constexpr (std::is_same_v<T, float>) return kQVTypeFloat32;
  if constexpr (std::is_same_v<T, double>) return kQVTypeFloat64;
  if constexpr (std::is_same_v<T, int64_t>) return kQVTypeInt64;
  return 0;
}

// One argument as a tagged element: C and host strings as text, other
// pointers as pointers (addresses of values, suite identifiers), integers and
// enumerations as numbers. Floating-point values have no meaning in these
// lists and are refused at compile time.
template <typename T>
constexpr QVArg Pack(T v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return QVArg{kQVArgPointer, 0, nullptr};
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return QVArg{kQVArgText, 0, v};
  } else if constexpr (std::is_pointer_v<D>) {
    static_assert(!std::is_function_v<std::remove_pointer_t<D>>,
                  "functions cannot travel in a tagged argument list");
    return QVArg{kQVArgPointer, PointeeHint<std::remove_cv_t<std::remove_pointer_t<D>>>(),
                 static_cast<const void*>(v)};
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return QVArg{kQVArgInt, static_cast<int32_t>(v), nullptr};
  } else {
    static_assert(kAlwaysFalse<T>, "unsupported argument in a tagged argument list");
    return QVArg{};
  }
}

// Storage for a packed list; one spare element keeps the array non-empty.
template <typename... P>
struct Packed {
  QVArg args[sizeof...(P) + 1];
  static constexpr int32_t count = static_cast<int32_t>(sizeof...(P));
  constexpr explicit Packed(P... p) : args{Pack(p)..., QVArg{0, 0, nullptr}} {}
};

}  // namespace qv_detail

// A node argument: a QVDictInt*, -1 for the root, or 0 for none.
struct QVNodeArg {
  QVDictInt* node;
  QVNodeArg(QVDictInt* n) : node(n) {}  // NOLINT(google-explicit-constructor)
  QVNodeArg(int v) : node(v == -1 ? kQVRootDict : nullptr) {}  // NOLINT
  QVNodeArg(std::nullptr_t) : node(nullptr) {}                 // NOLINT
};

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVTYPES_H
