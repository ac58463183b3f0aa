// What a plug-in's own code needs besides the suites: the entry guard that
// keeps every exception inside the plug-in, and the suite fetch by identifier.
//
// Threads and ownership. The host calls a plug-in on one thread, the one that
// runs the host: PluginStart, the command callbacks and the messages sent to
// them, dialog procedures and window and view handlers, timer ticks and event
// handlers (sent from the host's event loop), and the functions it calls by
// name. The host's state has no locks and a suite call may call back into the
// plug-in before it returns (an iterator's callback, a dialog's procedure), so
// a plug-in calls the host on that thread only and keeps its own globals free
// of locks. Every block a call hands out, as its answer or through an out
// argument, is a new reference that the caller releases with
// QVMemoryPtrRelease (QVRef does so at the edges of plug-in code), except the
// window and view objects that the window calls lend, which their window owns;
// a get of a value held by reference (a dictionary, a string, a block) hands
// out a new reference too, while other gets copy the value. A set retains: the
// dictionary takes its own reference and the caller still releases its own.
// What a plug-in gives the host to keep (its registration's reference, a menu
// command's reference, a broadcast's block, a callback's context) is retained
// when it is a host block and released when the registration ends, after the
// quit message (4,13); lists own their elements and release them when they
// are removed or the list goes.
#ifndef KAVANTA_HOST_QVPLUGIN_H
#define KAVANTA_HOST_QVPLUGIN_H

#include "host/QVSuites.h"

#ifdef __cplusplus
#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <utility>

// Owns one reference to a host block (a dictionary, string, list...): the
// reference a call handed out is released when the owner goes. For the edges
// of plug-in code; records never hold one.
template <typename T>
class QVRef {
 public:
  QVRef() = default;
  explicit QVRef(T* adopted) : p_(adopted) {}  // takes over a new reference
  ~QVRef() { QVMemoryPtrRelease(p_); }
  QVRef(QVRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  QVRef& operator=(QVRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  QVRef(const QVRef&) = delete;
  QVRef& operator=(const QVRef&) = delete;

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out arguments of host calls: drops what it held first.
  T** out() {
    reset();
    return &p_;
  }
  void reset(T* adopted = nullptr) {
    QVMemoryPtrRelease(p_);
    p_ = adopted;
  }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Runs the body of an entry point the host calls (PluginStart, a command
// callback, a dialog procedure, an exported function). No exception crosses
// into the host: out of memory answers 2, anything else 1, each logged
// through the debug text under the entry's name.
template <typename Body>
inline int32_t QVEntryGuard(const char* entry, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    QVCoreDebugTextLine(1, entry);
    return kQVErrMemory;
  } catch (const std::exception& e) {
    QVCoreDebugText(1, "%s: %s", entry, e.what());
    return kQVErrGeneral;
  } catch (...) {
    QVCoreDebugText(1, "%s: unknown exception", entry);
    return kQVErrGeneral;
  }
}

// Fetches one suite into its global. Suite pointers travel as raw pointers
// (type 23): a 32-bit integer cannot hold one on this build.
template <typename Suite>
inline int32_t QVFetchSuite(const Suite** global, const QVSuiteID* identifier) {
  return QVDictGetValueAtPath(-1, global, kQVTypePointer, "lib", identifier, 0);
}

// One row of a bundle's table of suites fetched at selector 2: the global's
// name for the log and the fetch into it.
struct QVSuiteRow {
  const char* name;
  int32_t (*fetch)();
};

// The fetch of one row: QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>.
template <auto Global, const QVSuiteID& Identifier>
int32_t QVSuiteFetch() {
  return QVFetchSuite(Global, &Identifier);
}

// Fetches the rows in table order; the first suite the host refuses ends the
// fetch with its code, logged under the row's name.
template <std::size_t Count>
inline int32_t QVFetchSuiteTable(const std::array<QVSuiteRow, Count>& rows) {
  for (const QVSuiteRow& row : rows) {
    if (const int32_t err = row.fetch()) {
      QVCoreDebugText(1, "PluginStart: fetching %s failed with err=%d", row.name, err);
      return err;
    }
  }
  return kQVNoErr;
}

// The four selectors of PluginStart as every bundle answers them: take the
// dictionary suite and fetch the register suite (0), register the plug-in file
// (1), fetch the bundle's suite table (2), register the bundle's commands (3).
// Only the table and the registration differ between bundles.
template <std::size_t Count>
inline int32_t QVPluginStartSelector(int32_t version, int32_t selector, void* lib, void* object,
                                     const std::array<QVSuiteRow, Count>& suites,
                                     int32_t (*registerCommands)(void* object)) {
  if (version != kQVPluginVersion) return kQVNotHandled;
  switch (selector) {
    case kQVSelectorDictionary:
      gDictionaryLib = static_cast<const QVDictionarySuite*>(lib);
      QVFetchSuite(&gRegisterLib, &kQVRegisterSuiteID);
      return kQVNoErr;
    case kQVSelectorPluginFile:
      QVRegisterPluginFile(object);
      return kQVNoErr;
    case kQVSelectorSuites:
      return QVFetchSuiteTable(suites);
    case kQVSelectorRegister:
      return registerCommands(object);
  }
  return kQVNotHandled;
}
#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVPLUGIN_H
