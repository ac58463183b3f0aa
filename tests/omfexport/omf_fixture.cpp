/*
 * Helpers shared by the OMF tests: a scratch folder per test, shell runs, whole-file reads and
 * writes, and a seeded byte pattern. ReadBack opens a file through the toolkit inside its own
 * session and closes both when destroyed. The getters record a nonfatal failure that names the
 * property, and still return a default value.
 */
#include "tests/omfexport/omf_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files/kvfiles.h"
#include "tests/support/shell_output.h"

namespace omf_test {

namespace fs = std::filesystem;

// The folder is named after the suite and the test; parameterized names hold '/', which is
// replaced with '_'. Each call removes the folder first, so a second call in the same test wipes
// the first call's files. Errors are ignored.
std::string ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path dir = fs::path(KV_BINARY_DIR) / "omf_scratch" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir.string();
}

QVPlatformFileSpec SpecOf(const std::string& path) {
  QVFileSpec spec{};
  EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0) << path;
  return spec.platform;
}

std::string RunCommand(const std::string& command, int* status) {
  kv_test::ShellRun run = kv_test::RunShell(command + " 2>&1");
  *status = run.status;
  return std::move(run.output);
}

// A file that cannot be opened gives an empty vector, not a failure.
std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Makes count samples of bits / 8 bytes each; a width that is not a multiple of 8 is truncated.
// Each byte is bits 16 to 23 of a linear congruential state, so seed 0 first gives a state of
// 12345 and the byte 0.
std::vector<unsigned char> Pattern(std::size_t count, int bits, std::uint32_t seed) {
  const std::size_t width = static_cast<std::size_t>(bits / 8);
  std::vector<unsigned char> bytes(count * width);
  std::uint32_t state = seed;
  for (unsigned char& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

// The file is opened only when the session began; error_ keeps the first failure.
ReadBack::ReadBack(const std::string& path) {
  error_ = omfsBeginSession(nullptr, &session_);
  if (error_ == OM_ERR_NONE) error_ = kv::omftoolkit::Open(session_, path, &file_);
}

ReadBack::~ReadBack() {
  if (file_ != nullptr) omfsCloseFile(file_);
  if (session_ != nullptr) omfsEndSession(session_);
}

std::int64_t IntOf(omfObject_t object, const char* property) {
  std::int64_t value = 0;
  EXPECT_EQ(kv::omftoolkit::Int(object, property, &value), OM_ERR_NONE) << property;
  return value;
}

std::string StringOf(omfObject_t object, const char* property) {
  std::string value;
  EXPECT_EQ(kv::omftoolkit::String(object, property, &value), OM_ERR_NONE) << property;
  return value;
}

omfRational_t RationalOf(omfObject_t object, const char* property) {
  omfRational_t value{};
  EXPECT_EQ(kv::omftoolkit::Rational(object, property, &value), OM_ERR_NONE) << property;
  return value;
}

omfUID_t UIDOf(omfObject_t object, const char* property) {
  omfUID_t value{};
  EXPECT_EQ(kv::omftoolkit::UID(object, property, &value), OM_ERR_NONE) << property;
  return value;
}

std::vector<omfObject_t> RefsOf(omfObject_t object, const char* property) {
  std::vector<omfObject_t> refs;
  EXPECT_EQ(kv::omftoolkit::Refs(object, property, &refs), OM_ERR_NONE) << property;
  return refs;
}

omfObject_t RefOf(omfObject_t object, const char* property) {
  omfObject_t ref = nullptr;
  EXPECT_EQ(kv::omftoolkit::Ref(object, property, &ref), OM_ERR_NONE) << property;
  return ref;
}

std::string Classes(const std::vector<omfObject_t>& objects) {
  std::string out;
  for (omfObject_t object : objects) {
    if (!out.empty()) out += ' ';
    out += kv::omftoolkit::ClassOf(object);
  }
  return out;
}

// Two UIDs are the same when all three fields match.
bool SameUID(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

// Returns the value of the first slot with that ArgID, or null when no slot has it.
omfObject_t EffectArgument(omfObject_t effect, std::int32_t argID) {
  for (omfObject_t slot : RefsOf(effect, "OMFI:EFFE:EffectSlots")) {
    if (IntOf(slot, "OMFI:ESLT:ArgID") == argID) return RefOf(slot, "OMFI:ESLT:ArgValue");
  }
  return nullptr;
}

// Reads the raw bytes first to check the type and the 8-byte size before reading them as a
// rational; any other size gives a zero rational.
omfRational_t ValueRational(omfObject_t object, const char* property) {
  std::string type;
  std::vector<unsigned char> data;
  EXPECT_EQ(kv::omftoolkit::Bytes(object, property, &type, &data), OM_ERR_NONE) << property;
  EXPECT_EQ(type, "omfi:DataValue");
  if (data.size() != 8) {
    ADD_FAILURE() << property << " holds " << data.size() << " bytes";
    return {};
  }
  omfRational_t value{};
  EXPECT_EQ(kv::omftoolkit::Rational(object, property, &value), OM_ERR_NONE);
  return value;
}

}  // namespace omf_test
