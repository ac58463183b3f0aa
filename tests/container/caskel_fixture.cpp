#include "tests/container/caskel_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/kvcore.h"

namespace caskel_test {

namespace {

CMReportErrorHandler StandardReport() {
  return reinterpret_cast<CMReportErrorHandler>(
      sessionRoutinesMetahandler(nullptr, "Tamrik:ReportError"));
}

void RecordingReport(CMSession session, CMContainer container, CMErrorNbr number,
                     CMInserts inserts) {
  char text[kCMMaxErrorString + 1];
  CMVGetErrorString(text, kCMMaxErrorString, number, inserts);
  Errors().push_back({number, text});
  StandardReport()(session, container, number, inserts);
}

}  // namespace

std::vector<Reported>& Errors() {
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
  for (const Reported& r : Errors()) out += std::to_string(r.number) + ": " + r.message + "\n";
  return out;
}

namespace {

// Allocations through the session's handler, counted from arming; 0: none fails.
std::uint64_t g_failFrom = 0;
std::uint64_t g_allocations = 0;

using AllocHandler = void* (*)(CMContainer, CMSize);

void* FailingAlloc(CMContainer container, CMSize size) {
  if (g_failFrom != 0 && ++g_allocations >= g_failFrom) {
    kv::core::NoteFaultHit();
    return nullptr;
  }
  static const auto standard =
      reinterpret_cast<AllocHandler>(sessionRoutinesMetahandler(nullptr, "Tamrik:AllocMemory"));
  return standard(container, size);
}

}  // namespace

kv_test::Fault ContainerAllocationFailsFrom() {
  return {"container allocation fails from then on",
          [](std::uint64_t n) {
            g_allocations = 0;
            g_failFrom = n;
          },
          [] { g_failFrom = 0; }};
}

CMHandlerAddr RecordingMetahandler(CMType target, const char* operation) {
  if (std::strcmp(operation, "Tamrik:ReportError") == 0) {
    return reinterpret_cast<CMHandlerAddr>(RecordingReport);
  }
  if (std::strcmp(operation, "Tamrik:AllocMemory") == 0) {
    return reinterpret_cast<CMHandlerAddr>(FailingAlloc);
  }
  return sessionRoutinesMetahandler(target, operation);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void FileBuilder::Put(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value,
                      int width) const {
  if (out.size() < at + static_cast<std::size_t>(width))
    out.resize(at + static_cast<std::size_t>(width));
  cmPutNumber(out.data() + at, static_cast<CMSize32>(width), value, littleEndian_);
}

void FileBuilder::Word(std::uint32_t word) { Put(toc, toc.size(), word, 4); }

std::uint32_t FileBuilder::Name(const std::string& text) {
  const auto at = static_cast<std::uint32_t>(data.size());
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return at;
}

void FileBuilder::Object1(CMGeneration generation, CMObjectID seed) {
  Code(1), Word(1), Word(2), Word(19), Code(4), Word(generation);
  Code(13), Raw({static_cast<unsigned char>(seed), static_cast<unsigned char>(seed >> 8),
                 static_cast<unsigned char>(seed >> 16), static_cast<unsigned char>(seed >> 24)});
  Code(2), Word(3), Word(19), Code(13), Raw({0, 0, 1, 0});
  Code(2), Word(4), Word(19), Code(5);
  tocPatch_ = toc.size();
  Word(0), Word(0);
  Code(2), Word(5), Word(19), Code(5);
  containerPatch_ = toc.size();
  Word(0), Word(0);
  Code(2), Word(6), Word(19), Code(13), Raw({0, 0, 0, 0});
}

void FileBuilder::Entry1(CMObjectID object, CMObjectID property, CMObjectID type,
                         std::uint32_t offset, std::uint32_t length, std::uint16_t generation,
                         std::uint16_t flags, const unsigned char* immediate) {
  v1_ = true;
  const std::size_t at = toc.size();
  Put(toc, at, object, 4);
  Put(toc, at + 4, property, 4);
  Put(toc, at + 8, type, 4);
  if (immediate != nullptr) {
    toc.insert(toc.end(), immediate, immediate + 4);
  } else {
    Put(toc, at + 12, offset, 4);
  }
  Put(toc, at + 16, length, 4);
  Put(toc, at + 20, generation, 2);
  Put(toc, at + 22, flags, 2);
}

void FileBuilder::Object1V1(CMGeneration generation, CMObjectID seed) {
  const unsigned char seedBytes[4] = {
      static_cast<unsigned char>(seed), static_cast<unsigned char>(seed >> 8),
      static_cast<unsigned char>(seed >> 16), static_cast<unsigned char>(seed >> 24)};
  const unsigned char minSeed[4] = {0, 0, 1, 0};
  const unsigned char zero[4] = {0, 0, 0, 0};
  const auto g = static_cast<std::uint16_t>(generation);
  Entry1(1, 2, 19, 0, 4, g, 1, seedBytes);
  Entry1(1, 3, 19, 0, 4, g, 1, minSeed);
  tocPatch_ = toc.size();
  Entry1(1, 4, 19, 0, 0, g, 0);
  containerPatch_ = toc.size();
  Entry1(1, 5, 19, 0, 0, g, 0);
  Entry1(1, 6, 19, 0, 4, g, 1, zero);
}

std::vector<unsigned char> FileBuilder::Finish(std::uint16_t major, std::uint16_t minor,
                                               std::uint16_t flags, std::uint16_t bufferKB) {
  std::vector<unsigned char> out = data;
  while (out.size() % 4 != 0) out.push_back(0xFF);
  const std::size_t tocOffset = out.size();
  std::vector<unsigned char> t = toc;
  if (!v1_ && t.size() % 4 != 0) {
    t.push_back(24);
    while (t.size() % 4 != 0) t.push_back(0xFF);
  }
  const std::size_t tocSize = t.size();
  const std::size_t total = tocOffset + tocSize + kCMLabelSize;
  if (v1_) {
    if (tocPatch_ != SIZE_MAX) {
      Put(t, tocPatch_ + 12, tocOffset, 4);
      Put(t, tocPatch_ + 16, tocSize, 4);
    }
    if (containerPatch_ != SIZE_MAX) Put(t, containerPatch_ + 16, total, 4);
  } else {
    if (tocPatch_ != SIZE_MAX) {
      Put(t, tocPatch_, tocOffset, 4);
      Put(t, tocPatch_ + 4, tocSize, 4);
    }
    if (containerPatch_ != SIZE_MAX) Put(t, containerPatch_ + 4, total, 4);
  }
  out.insert(out.end(), t.begin(), t.end());
  if (flags == 0xFFFF) flags = (littleEndian_ && major >= 2) ? 0x0101 : 0;
  const std::size_t label = out.size();
  out.insert(out.end(), std::begin(kCMMagicBytes), std::end(kCMMagicBytes));
  Put(out, label + 8, flags, 2);
  Put(out, label + 10, bufferKB, 2);
  Put(out, label + 12, major, 2);
  Put(out, label + 14, minor, 2);
  Put(out, label + 16, tocOffset, 4);
  Put(out, label + 20, tocSize, 4);
  return out;
}

void CaskelTest::SetUp() {
  Errors().clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  dir_ =
      (std::filesystem::temp_directory_path() / ("caskel_" + std::to_string(getpid()) + "_" + name))
          .string();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  session_ = CMStartSession(RecordingMetahandler, &record_);
  ASSERT_NE(session_, nullptr);
  CMSetMetaHandler(session_, "OMFI", containerMetahandler);
}

void CaskelTest::TearDown() {
  CMEndSession(session_, 1);
  for (CMHandlerFileRecord* file : files_) delete file;
  files_.clear();
  std::filesystem::remove_all(dir_);
}

namespace {

CMHandlerFileRecord* NewFile(CMHandlerSessionRecord& record,
                             std::vector<CMHandlerFileRecord*>& files) {
  auto* file = new CMHandlerFileRecord{};
  file->revisionCode = 1;
  file->next = record.files;
  record.files = file;
  files.push_back(file);
  return file;
}

// Frees the per-file state of an open that failed before its stream was opened.
void Settle(CMSession session, CMHandlerFileRecord* file, CMContainer container) {
  file->container = container;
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
  if (data.size() <= 4) {
    ValueBytes bytes;
    cmSetImmediateBytes(&bytes, data.data(), static_cast<CMSize32>(data.size()));
    cmDefineObject(container, object, property->objectID, type->objectID, &bytes,
                   container->generation, kSegImmediate, kObjObject, &value);
    return value;
  }
  if (cmDefineObject(container, object, property->objectID, type->objectID, nullptr,
                     container->generation, 0, kObjObject, &value) == nullptr) {
    return nullptr;
  }
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t n = std::min(chunk, data.size() - at);
    if (cmWriteData(value, data.data() + at, static_cast<CMSize32>(n)) != n) return nullptr;
  }
  return value;
}

std::vector<unsigned char> CaskelTest::ValueData(ValueHeader* value) {
  std::vector<unsigned char> out;
  for (auto* s = static_cast<ValueSegment*>(value->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    std::vector<unsigned char> part(static_cast<std::size_t>(s->length));
    const CMSize32 got = cmRead1ValueData(s, part.data(), 0, static_cast<CMSize32>(part.size()));
    part.resize(got);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

ValueHeader* CaskelTest::FindValue(CMContainer container, CMObjectID object, CMObjectID property,
                                   CMObjectID type) {
  CMObject_* o = cmFindObject(container->index, object);
  if (o == nullptr) return nullptr;
  PropertyEntry* p = cmGetObjectProperty(o, property);
  if (p == nullptr) return nullptr;
  return cmGetPropertyType(p, type);
}

}  // namespace caskel_test
