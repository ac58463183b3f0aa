/*
 * Wraps the container library's standard session handlers so that every reported error is also
 * copied into a process-wide list, and every memory request can be counted or made to fail from a
 * chosen count on. It also gives each test a fresh scratch folder and a session started on that
 * wrapper, with helpers that open containers through the standard file handlers and define or read
 * values through the library's internal calls. SetUp must run before Create, Open or CreateLayer,
 * which need session_ and record_. Each open links a new file record into record_.files and into
 * files_, and TearDown deletes those records only after ending the session. The error list and the
 * allocation counters are globals shared by all tests in the process, and SetUp clears only the
 * error list.
 */
#include "tests/container/caskel_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/kvcore.h"

namespace caskel_test {

namespace {

// The standard reporter is looked up on every call by asking the session-routines metahandler,
// with a null target, for the operation by name.
CMReportErrorHandler StandardReport() {
  return reinterpret_cast<CMReportErrorHandler>(
      sessionRoutinesMetahandler(nullptr, "Tamrik:ReportError"));
}

// The error is recorded first and then passed on, so the standard handler's reporting still
// happens as it would without the wrapper.
void RecordingReport(CMSession session, CMContainer container, CMErrorNbr number,
                     CMInserts inserts) {
  char text[kCMMaxErrorString + 1];
  // The buffer has one byte more than the length passed, which leaves room for a terminator after
  // a message of the full length.
  CMVGetErrorString(text, kCMMaxErrorString, number, inserts);
  Errors().push_back({number, text});
  StandardReport()(session, container, number, inserts);
}

}  // namespace

std::vector<Reported>& Errors() {
  // A function-local static, so it exists before any test uses it and is shared by all tests;
  // SetUp clears it, and tests clear it again to isolate one step.
  static std::vector<Reported> errors;
  return errors;
}

bool HasError(CMErrorNbr number) {
  for (const Reported& r : Errors()) {
    if (r.number == number) return true;
  }
  return false;
}

std::string ErrorList() {
  std::string out;
  // One line per error in report order, for example "43: <message>\n", used as the failure text of
  // assertions.
  for (const Reported& r : Errors()) out += std::to_string(r.number) + ": " + r.message + "\n";
  return out;
}

namespace {

// Allocations through the session's handler, counted from arming; 0: none fails.
std::uint64_t g_failFrom = 0;
// Counts only while a fault is armed: when g_failFrom is 0, the short-circuit in FailingAlloc
// skips the increment.
std::uint64_t g_allocations = 0;
// Never reset and never reduced on free, so only its growth over a call means anything.
std::uint64_t g_bytesAllocated = 0;

using AllocHandler = void* (*)(CMContainer, CMSize);

void* FailingAlloc(CMContainer container, CMSize size) {
  // Arming with n = 3 resets the count to 0. The first two requests then succeed and the third
  // returns null, and so does every later one, because the count keeps rising past g_failFrom
  // until the fault is disarmed.
  if (g_failFrom != 0 && ++g_allocations >= g_failFrom) {
    kv::core::NoteFaultHit();
    return nullptr;
  }
  static const auto standard =
      reinterpret_cast<AllocHandler>(sessionRoutinesMetahandler(nullptr, "Tamrik:AllocMemory"));
  void* block = standard(container, size);
  // Only blocks actually handed out are added, with the size that was asked for.
  if (block != nullptr) g_bytesAllocated += size;
  return block;
}

}  // namespace

std::uint64_t ContainerBytesAllocated() { return g_bytesAllocated; }

int MostBalancedHeight(std::size_t n) {
  // The result is truncated toward zero. For n = 0, log2(2) = 1 gives 1.4405, so 1. For n = 14,
  // log2(16) = 4 gives 5.762, so 5.
  return static_cast<int>(1.4405 * std::log2(static_cast<double>(n) + 2.0));
}

kv_test::Fault ContainerAllocationFailsFrom() {
  return {"container allocation fails from then on",
          [](std::uint64_t n) {
            // The count restarts at each arming, so n is counted from the moment the fault is
            // armed, not from the start of the program.
            g_allocations = 0;
            g_failFrom = n;
          },
          [] { g_failFrom = 0; }};
}

CMHandlerAddr RecordingMetahandler(CMType target, const char* operation) {
  // Only these two operations are replaced; every other operation resolves exactly as under the
  // standard metahandler.
  if (std::strcmp(operation, "Tamrik:ReportError") == 0) {
    return reinterpret_cast<CMHandlerAddr>(RecordingReport);
  }
  if (std::strcmp(operation, "Tamrik:AllocMemory") == 0) {
    return reinterpret_cast<CMHandlerAddr>(FailingAlloc);
  }
  return sessionRoutinesMetahandler(target, operation);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  // A missing or unreadable file gives an empty vector, because the stream fails before yielding
  // any byte.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  // trunc makes the file exactly the given bytes, even when it was longer before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Uppercase pairs separated by single spaces: the bytes 0x0A and 0xFF give "0A FF", and an empty
  // vector gives "".
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void CaskelTest::SetUp() {
  Errors().clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Names of parameterised tests contain '/', which would otherwise make the scratch path a nested
  // folder.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The process ID and the test name keep the folders of concurrent test processes and of
  // different tests apart.
  dir_ =
      (std::filesystem::temp_directory_path() / ("caskel_" + std::to_string(getpid()) + "_" + name))
          .string();
  // Anything left under the same name by an earlier run is removed first, so every test starts
  // from an empty folder.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  // record_ is the session's reference constant; NewFile links each file record into its list.
  session_ = CMStartSession(RecordingMetahandler, &record_);
  ASSERT_NE(session_, nullptr);
  // "OMFI" is the container type name that Create, Open and CreateLayer pass.
  CMSetMetaHandler(session_, "OMFI", containerMetahandler);
}

void CaskelTest::TearDown() {
  CMEndSession(session_, 1);
  // The records are deleted only after the session has ended, since that session was given record_
  // and can reach them through its list.
  for (CMHandlerFileRecord* file : files_) delete file;
  files_.clear();
  std::filesystem::remove_all(dir_);
}

namespace {

CMHandlerFileRecord* NewFile(CMHandlerSessionRecord& record,
                             std::vector<CMHandlerFileRecord*>& files) {
  auto* file = new CMHandlerFileRecord{};
  file->revisionCode = 1;
  // The new record goes to the head of record.files, and files_ keeps it so TearDown can delete
  // it.
  file->next = record.files;
  record.files = file;
  files.push_back(file);
  return file;
}

// Frees the per-file state of an open that failed before its stream was opened.
void Settle(CMSession session, CMHandlerFileRecord* file, CMContainer container) {
  file->container = container;
  // A live container keeps its handler state; on a failed open the state is freed and cleared, so
  // the record holds no pointer to freed memory.
  if (container == nullptr && file->handlerState != nullptr) {
    CMFree(nullptr, file->handlerState, session);
    file->handlerState = nullptr;
  }
}

}  // namespace

CMContainer CaskelTest::Create(const std::string& path, CMContainerUseMode flags,
                               CMGeneration generation, CMContainerFlags containerFlags) {
  CMHandlerFileRecord* file = NewFile(record_, files_);
  CMRefCon refCon = createRefConForMyHandlers(session_, path.c_str(), nullptr, file);
  CMContainer container =
      CMOpenNewContainer(session_, refCon, "OMFI", flags, generation, containerFlags);
  Settle(session_, file, container);
  return container;
}

CMContainer CaskelTest::Open(const std::string& path, CMContainerUseMode flags) {
  CMHandlerFileRecord* file = NewFile(record_, files_);
  CMRefCon refCon = createRefConForMyHandlers(session_, path.c_str(), nullptr, file);
  CMContainer container = CMOpenContainer(session_, refCon, "OMFI", flags);
  Settle(session_, file, container);
  return container;
}

CMContainer CaskelTest::CreateLayer(const std::string& path, CMTargetTypeFunction targetType,
                                    const std::string& targetPath) {
  CMHandlerFileRecord* file = NewFile(record_, files_);
  CMRefCon refCon = createRefConForMyHandlers(session_, path.c_str(), targetType, file);
  // Generation 1 and container flags 0, with targetPath as the extra argument that kCMUpdateTarget
  // takes.
  CMContainer container =
      CMOpenNewContainer(session_, refCon, "OMFI", kCMUpdateTarget, 1, 0, targetPath.c_str());
  Settle(session_, file, container);
  return container;
}

void CaskelTest::MakeEmpty(const std::string& path) {
  CMContainer c = Create(path);
  ASSERT_NE(c, nullptr);
  CMCloseContainer(c);
}

ValueHeader* CaskelTest::PutValue(CMContainer container, CMObjectID object, CMObject property,
                                  CMType type, const std::vector<unsigned char>& data,
                                  std::size_t chunk) {
  ValueHeader* value = nullptr;
  // Data of 4 bytes becomes an immediate segment with no file bytes; 5 bytes already go through
  // file writes.
  if (data.size() <= 4) {
    ValueBytes bytes;
    cmSetImmediateBytes(&bytes, data.data(), static_cast<CMSize32>(data.size()));
    cmDefineObject(container, object, property->objectID, type->objectID, &bytes,
                   container->generation, kSegImmediate, kObjObject, &value);
    return value;
  }
  // The value is first defined empty, with no data and segment kind 0, and is then filled by
  // appending.
  if (cmDefineObject(container, object, property->objectID, type->objectID, nullptr,
                     container->generation, 0, kObjObject, &value) == nullptr) {
    return nullptr;
  }
  // chunk must not be 0, since at would never advance. For 5000 bytes in chunks of 1024, the loop
  // writes 1024 four times and then 904, which gives five writes.
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t n = std::min(chunk, data.size() - at);
    // A short write returns null, leaving the value with the chunks already written.
    if (cmWriteData(value, data.data() + at, static_cast<CMSize32>(n)) != n) return nullptr;
  }
  return value;
}

std::vector<unsigned char> CaskelTest::ValueData(ValueHeader* value) {
  std::vector<unsigned char> out;
  for (auto* s = static_cast<ValueSegment*>(value->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    // Each segment is read at its own recorded length. The buffer is trimmed to what the read
    // returned, so a short read shortens the result instead of padding it.
    std::vector<unsigned char> part(static_cast<std::size_t>(s->length));
    const CMSize32 got = cmRead1ValueData(s, part.data(), 0, static_cast<CMSize32>(part.size()));
    part.resize(got);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

ValueHeader* CaskelTest::FindValue(CMContainer container, CMObjectID object, CMObjectID property,
                                   CMObjectID type) {
  // A miss at any of the three steps (object, property, type) gives null.
  CMObject_* o = cmFindObject(container->index, object);
  if (o == nullptr) return nullptr;
  PropertyEntry* p = cmGetObjectProperty(o, property);
  if (p == nullptr) return nullptr;
  return cmGetPropertyType(p, type);
}

}  // namespace caskel_test
