// Writes and reads back a container of 100,000 objects with a few properties each, and one value
// of 500 MB streamed in chunks; reports time, throughput and the process's peak memory.
//
// Value data is streamed through the library's segment routines (cmWriteData, cmRead1ValueData):
// the public value-data calls are not part of the library yet.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container/CMAPI.h"
#include "container/CMPrivate.h"

namespace {

void QuietReport(CMSession, CMContainer, CMErrorNbr number, CMInserts inserts) {
  char text[kCMMaxErrorString + 1];
  CMVGetErrorString(text, kCMMaxErrorString, number, inserts);
  std::fprintf(stderr, "container error %d: %s\n", number, text);
}

CMHandlerAddr SessionHandlers(CMType target, const char* operation) {
  if (std::strcmp(operation, "Tamrik:ReportError") == 0)
    return reinterpret_cast<CMHandlerAddr>(QuietReport);
  return sessionRoutinesMetahandler(target, operation);
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string ScratchPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("caskel_bench_") + std::to_string(getpid()) + "_" + name))
      .string();
}

struct Session {
  CMSession session = CMStartSession(SessionHandlers, nullptr);
  Session() { CMSetMetaHandler(session, "OMFI", containerMetahandler); }
  ~Session() { CMEndSession(session, 1); }
  CMContainer Create(const std::string& path) {
    return CMOpenNewContainer(session,
                              createRefConForMyHandlers(session, path.c_str(), nullptr, nullptr),
                              "OMFI", kCMWriting, 1, 0);
  }
  CMContainer Open(const std::string& path) {
    return CMOpenContainer(session,
                           createRefConForMyHandlers(session, path.c_str(), nullptr, nullptr),
                           "OMFI", kCMReading);
  }
};

ValueHeader* FindValue(CMContainer c, CMObjectID object, CMObjectID property, CMObjectID type) {
  CMObject_* o = cmFindObject(c->index, object);
  if (o == nullptr) return nullptr;
  PropertyEntry* p = cmGetObjectProperty(o, property);
  return p == nullptr ? nullptr : cmGetPropertyType(p, type);
}

void BM_ManyObjects(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const std::string path = ScratchPath("objects.omf");
  std::uint64_t checksum = 0;
  for (auto _ : state) {
    Session s;
    CMContainer c = s.Create(path);
    CMType word = CMRegisterType(c, "Bench:Word");
    CMType text = CMRegisterType(c, "Bench:Text");
    CMProperty id = CMRegisterProperty(c, "Bench:ID");
    CMProperty name = CMRegisterProperty(c, "Bench:Name");
    CMProperty flags = CMRegisterProperty(c, "Bench:Flags");
    const CMObjectID first = c->nextUserObjectID;
    char label[32];
    for (int i = 0; i < objects; ++i) {
      const CMObjectID object = first + static_cast<CMObjectID>(i);
      ValueBytes bytes;
      cmSetImmValueBytes(c, &bytes, kCMValueBytesImmediate4, static_cast<std::uint32_t>(i), 4);
      cmDefineObject(c, object, id->objectID, word->objectID, &bytes, 1, kSegImmediate, kObjObject,
                     nullptr);
      cmSetImmValueBytes(c, &bytes, kCMValueBytesImmediate2, static_cast<std::uint32_t>(i) & 0xFFFF,
                         2);
      cmDefineObject(c, object, flags->objectID, word->objectID, &bytes, 1, kSegImmediate,
                     kObjObject, nullptr);
      ValueHeader* value = nullptr;
      cmDefineObject(c, object, name->objectID, text->objectID, nullptr, 1, 0, kObjObject, &value);
      const int n = std::snprintf(label, sizeof label, "object-%08d", i);
      cmWriteData(value, label, static_cast<CMSize32>(n));
    }
    c->nextUserObjectID = first + static_cast<CMObjectID>(objects);
    const CMObjectID idID = id->objectID, nameID = name->objectID, wordID = word->objectID,
                     textID = text->objectID;
    CMCloseContainer(c);

    c = s.Open(path);
    for (int i = 0; i < objects; ++i) {
      const CMObjectID object = first + static_cast<CMObjectID>(i);
      ValueHeader* v = FindValue(c, object, idID, wordID);
      if (v != nullptr)
        checksum += cmGetNumber(static_cast<ValueSegment*>(v->segments.head)->immediate, 4, 1);
      ValueHeader* n = FindValue(c, object, nameID, textID);
      if (n != nullptr) {
        char back[32];
        checksum +=
            cmRead1ValueData(static_cast<ValueSegment*>(n->segments.head), back, 0, sizeof back);
      }
    }
    CMCloseContainer(c);
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["objects"] = objects;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  state.counters["peak_rss_MB"] = PeakMegabytes();
  std::filesystem::remove(path);
}
BENCHMARK(BM_ManyObjects)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamLargeValue(benchmark::State& state) {
  const CMSize total = static_cast<CMSize>(state.range(0)) << 20;
  const CMSize32 chunk = 1 << 20;
  const std::string path = ScratchPath("large.omf");
  std::vector<unsigned char> buffer(chunk);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 31);
  std::uint64_t checksum = 0;
  for (auto _ : state) {
    Session s;
    CMContainer c = s.Create(path);
    CMType blob = CMRegisterType(c, "Bench:Blob");
    CMProperty media = CMRegisterProperty(c, "Bench:Media");
    const CMObjectID object = c->nextUserObjectID++;
    ValueHeader* value = nullptr;
    cmDefineObject(c, object, media->objectID, blob->objectID, nullptr, 1, 0, kObjObject, &value);
    for (CMSize written = 0; written < total; written += chunk)
      cmWriteData(value, buffer.data(), chunk);
    const CMObjectID mediaID = media->objectID, blobID = blob->objectID;
    CMCloseContainer(c);

    c = s.Open(path);
    ValueHeader* v = FindValue(c, object, mediaID, blobID);
    CMSize read = 0;
    for (auto* seg = static_cast<ValueSegment*>(v->segments.head); seg != nullptr;
         seg = static_cast<ValueSegment*>(cmNext(seg))) {
      for (CMSize at = 0; at < seg->length; at += chunk) {
        const CMSize32 got = cmRead1ValueData(seg, buffer.data(), at, chunk);
        checksum += buffer[0];
        read += got;
      }
    }
    if (read != total) state.SkipWithError("short read");
    CMCloseContainer(c);
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(total) * 2);
  state.counters["peak_rss_MB"] = PeakMegabytes();
  std::filesystem::remove(path);
}
BENCHMARK(BM_StreamLargeValue)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
