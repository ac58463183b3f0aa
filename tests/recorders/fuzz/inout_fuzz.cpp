// Fuzz target of the recorder's in/out reader: any bytes, as the in/out file of a recorder
// whose syntax has comma fields and LF lines, semicolon fields and CR LF lines, or tab fields
// and CR lines, give every clip either no marks or marks whose out is not before its in, and
// leave no host block behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "tests/recorders/fuzz/recorder_fuzz.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr const char* kTarget = "recorder_inout_fuzz";

std::string Description(const char* field, const char* line) {
  std::string s =
      "<plist version=\"1.0\"><dict><key>inOutData</key><dict><key>name</key>"
      "<string>inout.txt</string><key>Syntax</key><dict><key>dataItemsPerLine</key>"
      "<integer>7</integer><key>fieldDelimiter</key><string>";
  s += field;
  s += "</string><key>lineDelimiter</key><string>";
  s += line;
  s += "</string><key>allFields</key><array>";
  const char* types[] = {"integer", "string", "string", "string", "integer", "double"};
  for (int i = 0; i < 6; ++i) {
    s += "<dict><key>position</key><integer>" + std::to_string(i) +
         "</integer><key>dataType</key><string>" + types[i] +
         "</string><key>method</key><string>m</string><key>name</key><string>n</string></dict>";
  }
  return s + "</array></dict></dict></dict></plist>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = recorder_fuzz::StartRecorderHost();
  if (!started) recorder_fuzz::Fail(kTarget, "the host did not start");
  const std::string path = recorder_fuzz::RootPath("Volumes/REC1/DATA/inout.txt");
  recorder_fuzz::Write(path, std::string(reinterpret_cast<const char*>(data), size));
  QVFileSpec spec{};
  kv::devices::FileRef ref{};
  if (kv::files::SpecFromPath(path, &spec) != 0 || kv::devices::RefFromPath(path, &ref) != 0) {
    recorder_fuzz::Fail(kTarget, "no in/out file");
  }
  const char* const syntaxes[][2] = {{",", "UNIX"}, {";", "DOS"}, {"tab", "NORVO"}};
  for (const auto& syntax : syntaxes) {
    const std::size_t blocks = kv::core::LiveBlocks();
    kv::devices::PlistValue* description = nullptr;
    std::string error;
    if (kv::devices::ReadPropertyList(Description(syntax[0], syntax[1]), &description, &error) !=
        0) {
      recorder_fuzz::Fail(kTarget, "the fixed description did not parse");
    }
    VDURecord record{};
    record.description = description;
    record.inOutFile = spec.platform;
    QVDictInt* node = recorder_fuzz::ClipNode();
    const int32_t result = Import_In_Out_Data(&ref, &record, &node);
    if (result != 0 && result != -2003) recorder_fuzz::Fail(kTarget, "an unexpected code");
    if (!recorder_fuzz::MarksAreSound(node)) recorder_fuzz::Fail(kTarget, "marks out before in");
    QVMemoryPtrRelease(node);
    kv::devices::ReleasePropertyList(description);
    if (kv::core::LiveBlocks() != blocks) recorder_fuzz::Fail(kTarget, "a host block was left");
  }
  kv::core::ClearDebugLog();
  return 0;
}
