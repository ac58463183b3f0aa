// Writes and reads back a container of 100,000 objects with a few properties each, and one value
// of 500 MB streamed in chunks; binds a reference to every new object from one value; reads back
// an object of many values of their own types, and a value of many segments, at two sizes each;
// reads files of many values whose IDs are in sequence, chosen to collide, or spread.
// Reports time, throughput and the process's peak memory. Everything goes through the library's
// public calls, as a caller's program would.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container/CMAPI.h"
#include "tests/container/file_builder.h"

namespace {

void QuietReport(CMSession, CMContainer, CMErrorNbr number, CMInserts inserts) {
  char text[kCMMaxErrorString + 1];
  CMVGetErrorString(text, kCMMaxErrorString, number, inserts);
  std::fprintf(stderr, "container error %d: %s\n", number, text);
}

// Bytes given by the session's memory handler since the program started.
std::uint64_t g_bytesAllocated = 0;

void* CountingAlloc(CMContainer container, CMSize size) {
  using AllocHandler = void* (*)(CMContainer, CMSize);
  static const auto standard =
      reinterpret_cast<AllocHandler>(sessionRoutinesMetahandler(nullptr, "Tamrik:AllocMemory"));
  void* block = standard(container, size);
  if (block != nullptr) g_bytesAllocated += size;
  return block;
}

CMHandlerAddr SessionHandlers(CMType target, const char* operation) {
  if (std::strcmp(operation, "Tamrik:ReportError") == 0)
    return reinterpret_cast<CMHandlerAddr>(QuietReport);
  if (std::strcmp(operation, "Tamrik:AllocMemory") == 0)
    return reinterpret_cast<CMHandlerAddr>(CountingAlloc);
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
    char label[32];
    for (int i = 0; i < objects; ++i) {
      CMObject object = CMNewObject(c);
      const auto number = static_cast<std::uint32_t>(i);
      const auto low = static_cast<std::uint16_t>(i & 0xFFFF);
      CMValue v = CMNewValue(object, id, word);
      CMWriteValueData(v, &number, 0, sizeof number);
      CMReleaseValue(v);
      v = CMNewValue(object, flags, word);
      CMWriteValueData(v, &low, 0, sizeof low);
      CMReleaseValue(v);
      v = CMNewValue(object, name, text);
      const int n = std::snprintf(label, sizeof label, "object-%08d", i);
      CMWriteValueData(v, label, 0, static_cast<CMSize32>(n));
      CMReleaseValue(v);
      CMReleaseObject(object);
    }
    CMCloseContainer(c);

    c = s.Open(path);
    word = CMRegisterType(c, "Bench:Word");
    text = CMRegisterType(c, "Bench:Text");
    id = CMRegisterProperty(c, "Bench:ID");
    name = CMRegisterProperty(c, "Bench:Name");
    for (CMObject object = CMGetNextObjectWithProperty(c, nullptr, id); object != nullptr;
         object = CMGetNextObjectWithProperty(c, object, id)) {
      CMValue v = CMUseValue(object, id, word);
      std::uint32_t number = 0;
      checksum += CMReadValueData(v, &number, 0, sizeof number) + number;
      CMReleaseValue(v);
      v = CMUseValue(object, name, text);
      char back[32];
      checksum += CMReadValueData(v, back, 0, sizeof back);
      CMReleaseValue(v);
      CMReleaseObject(object);
    }
    CMCloseContainer(c);
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["objects"] = objects;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  state.counters["peak_rss_MB"] = PeakMegabytes();
  std::filesystem::remove(path);
}
// File work is timed by the clock on the wall: the sync at close is no CPU time, and a rate from
// CPU time would credit the disk's share to the library.
BENCHMARK(BM_ManyObjects)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
    CMObject object = CMNewObject(c);
    CMValue value = CMNewValue(object, media, blob);
    for (CMSize written = 0; written < total; written += chunk) {
      CMWriteValueData(value, buffer.data(), written, chunk);
    }
    CMReleaseValue(value);
    CMCloseContainer(c);

    c = s.Open(path);
    blob = CMRegisterType(c, "Bench:Blob");
    media = CMRegisterProperty(c, "Bench:Media");
    object = CMGetNextObjectWithProperty(c, nullptr, media);
    value = CMUseValue(object, media, blob);
    CMSize read = 0;
    while (read < total) {
      const CMSize32 got = CMReadValueData(value, buffer.data(), read, chunk);
      if (got == 0) break;
      checksum += buffer[0];
      read += got;
    }
    if (read != total || CMGetValueSize(value) != total) state.SkipWithError("short read");
    CMReleaseValue(value);
    CMCloseContainer(c);
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(total) * 2);
  state.counters["peak_rss_MB"] = PeakMegabytes();
  std::filesystem::remove(path);
}
BENCHMARK(BM_StreamLargeValue)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// One value that refers to every new object, as an array of object references grows when a
// writer appends each new object to it: a key bound per object, the key written at the end of the
// value and the count at its start rewritten. The time per object must not grow with the number
// of objects before it (1,000 against 4,000 objects: about four times the time, not sixteen).
void BM_ReferenceEveryNewObject(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const std::string path = ScratchPath("references.omf");
  for (auto _ : state) {
    Session s;
    CMContainer c = s.Create(path);
    CMType refs = CMRegisterType(c, "Bench:ObjRefArray");
    CMType word = CMRegisterType(c, "Bench:Word");
    CMProperty members = CMRegisterProperty(c, "Bench:Members");
    CMProperty id = CMRegisterProperty(c, "Bench:ID");
    CMObject holder = CMNewObject(c);
    CMValue array = CMNewValue(holder, members, refs);
    unsigned char count[4] = {};
    CMWriteValueData(array, count, 0, sizeof count);
    for (int i = 0; i < objects; ++i) {
      CMObject object = CMNewObject(c);
      const auto number = static_cast<std::uint32_t>(i);
      CMValue v = CMNewValue(object, id, word);
      CMWriteValueData(v, &number, 0, sizeof number);
      CMReleaseValue(v);
      CMReference key{};
      if (CMNewReference(array, object, &key) == nullptr) state.SkipWithError("no reference");
      CMWriteValueData(array, key.data, sizeof count + static_cast<CMSize>(i) * sizeof key.data,
                       sizeof key.data);
      const std::uint32_t total = number + 1;
      std::memcpy(count, &total, sizeof count);
      CMWriteValueData(array, count, 0, sizeof count);
      CMReleaseObject(object);
    }
    if (CMCountReferences(array) != static_cast<CMCount>(objects)) state.SkipWithError("lost");
    CMReleaseValue(array);
    CMReleaseObject(holder);
    CMCloseContainer(c);
  }
  state.counters["objects"] = objects;
  state.counters["us_per_object"] =
      benchmark::Counter(static_cast<double>(objects) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReferenceEveryNewObject)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One object holding a value of each of many types under one property, read back and counted: a
// reader that finds each value's type by a walk past the ones before it grows with the square of
// the count (40,000 against 160,000 values: about four times the time, not sixteen).
void BM_ReadManyTypesOfOneProperty(benchmark::State& state) {
  const int types = static_cast<int>(state.range(0));
  const std::string path = ScratchPath("types.omf");
  {
    Session s;
    CMContainer c = s.Create(path);
    CMProperty held = CMRegisterProperty(c, "Bench:Held");
    CMObject object = CMNewObject(c);
    for (int i = 0; i < types; ++i) {
      CMType type = CMRegisterType(c, ("Bench:Type" + std::to_string(i)).c_str());
      const auto number = static_cast<std::uint32_t>(i);
      CMValue v = CMNewValue(object, held, type);
      CMWriteValueData(v, &number, 0, sizeof number);
      CMReleaseValue(v);
    }
    CMReleaseObject(object);
    CMCloseContainer(c);
  }
  for (auto _ : state) {
    Session s;
    CMContainer c = s.Open(path);
    CMProperty held = CMRegisterProperty(c, "Bench:Held");
    CMObject object = CMGetNextObjectWithProperty(c, nullptr, held);
    if (object == nullptr || CMCountValues(object, held, nullptr) != static_cast<CMCount>(types))
      state.SkipWithError("values lost");
    if (object != nullptr) CMReleaseObject(object);
    CMCloseContainer(c);
  }
  state.counters["values"] = types;
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadManyTypesOfOneProperty)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A file whose one object holds a value for each of many IDs, as types of one property or as
// properties, the IDs in sequence, chosen to collide in an unkeyed hash of IDs, or spread over
// the 32-bit range; the types and properties are named nowhere, so the object is refused once
// read in. Reading it to that refusal takes time and memory in proportion to the count whatever
// the IDs (40,000 against 160,000: about four times, not sixteen), and the memory per byte of
// the file is the same for every pattern.
void BM_ReadValuesOfChosenIDs(benchmark::State& state) {
  const auto pattern = static_cast<caskel_test::IDPattern>(state.range(0));
  const auto count = static_cast<std::uint32_t>(state.range(1));
  const bool asProperties = state.range(2) != 0;
  const std::string path = ScratchPath("chosen.omf");
  const std::vector<unsigned char> bytes = caskel_test::ManyValuesFile(
      kCMMinUserObjectID, caskel_test::ManyIDs(pattern, count), asProperties);
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_bytesAllocated;
    Session s;
    CMContainer c = s.Open(path);
    if (c == nullptr) {
      state.SkipWithError("not opened");
      break;
    }
    CMObject object = CMGetObjectWithID(c, kCMMinUserObjectID);
    // The object is read in here, and refused for its undefined types or properties.
    if (object != nullptr && CMGetNextObjectProperty(object, nullptr) != nullptr)
      state.SkipWithError("read in");
    if (object != nullptr) CMReleaseObject(object);
    CMCloseContainer(c);
    allocated = g_bytesAllocated - before;
  }
  state.counters["values"] = count;
  state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024;
  state.counters["allocated_per_file_byte"] =
      static_cast<double>(allocated) / static_cast<double>(bytes.size());
  state.counters["peak_rss_MB"] = PeakMegabytes();
  std::filesystem::remove(path);
}
// Arguments: the ID pattern (0 in sequence, 1 colliding, 2 spread), the count, and 1 when the
// IDs are properties.
BENCHMARK(BM_ReadValuesOfChosenIDs)
    ->ArgNames({"pattern", "count", "properties"})
    ->Args({0, 40000, 0})
    ->Args({0, 160000, 0})
    ->Args({1, 40000, 0})
    ->Args({1, 160000, 0})
    ->Args({1, 40000, 1})
    ->Args({1, 100000, 1})
    ->Args({2, 40000, 0})
    ->Args({2, 160000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A value written in two-byte pieces between those of another value, so that it lies in as many
// segments as pieces, read back three bytes at a time: each read finds its segment from where the
// last one ended, so the time per byte stays the same however many segments the value has.
void BM_ReadValueOfManySegments(benchmark::State& state) {
  const auto segments = static_cast<CMSize>(state.range(0));
  constexpr CMSize32 kPiece = 2;
  const std::string path = ScratchPath("segments.omf");
  {
    Session s;
    CMContainer c = s.Create(path);
    CMType blob = CMRegisterType(c, "Bench:Blob");
    CMProperty media = CMRegisterProperty(c, "Bench:Media");
    CMProperty other = CMRegisterProperty(c, "Bench:Other");
    CMObject object = CMNewObject(c);
    CMValue value = CMNewValue(object, media, blob);
    CMValue between = CMNewValue(object, other, blob);
    for (CMSize i = 0; i < segments; ++i) {
      const unsigned char piece[kPiece] = {static_cast<unsigned char>(i),
                                           static_cast<unsigned char>(i >> 8)};
      CMWriteValueData(value, piece, i * kPiece, kPiece);
      CMWriteValueData(between, piece, i * kPiece, kPiece);
    }
    CMReleaseValue(between);
    CMReleaseValue(value);
    CMReleaseObject(object);
    CMCloseContainer(c);
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(segments) * kPiece);
  for (auto _ : state) {
    Session s;
    CMContainer c = s.Open(path);
    CMType blob = CMRegisterType(c, "Bench:Blob");
    CMProperty media = CMRegisterProperty(c, "Bench:Media");
    CMObject object = CMGetNextObjectWithProperty(c, nullptr, media);
    CMValue value = CMUseValue(object, media, blob);
    CMSize read = 0;
    while (read < bytes.size()) {
      const auto want = static_cast<CMSize32>(std::min<CMSize>(3, bytes.size() - read));
      const CMSize32 got = CMReadValueData(value, bytes.data() + read, read, want);
      if (got == 0) break;
      read += got;
    }
    if (read != bytes.size()) state.SkipWithError("short read");
    CMReleaseValue(value);
    CMReleaseObject(object);
    CMCloseContainer(c);
  }
  benchmark::DoNotOptimize(bytes.data());
  state.counters["segments"] = static_cast<double>(segments);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadValueOfManySegments)
    ->Arg(30000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
