// Pemberly's internals on a started host: recorder volumes made as folders under
// <root>/Volumes, description files written from a few parts, a watched description folder
// subscribed to ScanForSupportedVDUs, and the plug-in's state released at the end. Every test
// ends with no live host block.
#ifndef KAVANTA_TESTS_RECORDERS_RECORDER_FIXTURE_H
#define KAVANTA_TESTS_RECORDERS_RECORDER_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/devices/kvdevices.h"
#include "platform/files/kvfiles.h"
#include "recorders/pemberly_private.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace recorder_test {

// One field of an in/out syntax.
struct Field {
  int position;
  std::string type;
  std::string name = "field";
  std::string method = "read";
};

// The six fields the recorders of these tests write: number, reel, date, clip name, in point
// and duration.
inline std::vector<Field> StandardFields() {
  // Positions run 0 to 5, matching the six items per line that Description's default syntax asks
  // for; each row gives only position, type and name, so every field keeps the "read" method.
  return {{0, "integer", "number"}, {1, "string", "reel"}, {2, "string", "date"},
          {3, "string", "clip"},    {4, "integer", "in"},  {5, "integer", "duration"}};
}

// Only &, < and > are replaced; quotes and every other character are copied unchanged.
inline std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the inside of a Syntax dict without its enclosing dict tags, which Description::Xml adds;
// the line delimiter is written as text, such as "UNIX" in the default description.
inline std::string SyntaxXml(int per_line, const std::string& field_delimiter,
                             const std::string& line_delimiter, const std::vector<Field>& fields) {
  std::string s = "<key>dataItemsPerLine</key><integer>" + std::to_string(per_line) +
                  "</integer><key>fieldDelimiter</key><string>" + XmlEscape(field_delimiter) +
                  "</string><key>lineDelimiter</key><string>" + XmlEscape(line_delimiter) +
                  "</string><key>allFields</key><array>";
  // Every field is written as required, and its dataType string goes in unescaped, unlike method
  // and name.
  for (const Field& f : fields) {
    s += "<dict><key>required</key><true/><key>position</key><integer>" +
         std::to_string(f.position) + "</integer><key>dataType</key><string>" + f.type +
         "</string><key>method</key><string>" + XmlEscape(f.method) +
         "</string><key>name</key><string>" + XmlEscape(f.name) + "</string></dict>";
  }
  return s + "</array>";
}

// A description: the structure names a clip folder "CLIPS" and a data folder "DATA" holding
// the in/out file, unless other structure entries are given.
struct Description {
  std::string device = "FireStore";
  std::string vendor = "Acme";
  // Each pair is a folder name and a Contents key; an empty second string writes the folder entry
  // with no Contents dict.
  std::vector<std::pair<std::string, std::string>> structure = {{"CLIPS", "aClip"},
                                                                {"DATA", "inOutData"}};
  std::string in_out_name = "inout.txt";
  // These defaults match what MakeRecorderVolume builds: a CLIPS and a DATA folder,
  // DATA/inout.txt, and media.mov in each clip folder.
  std::string syntax = SyntaxXml(6, ",", "UNIX", StandardFields());
  std::string importer = "media.mov";
  bool in_out_available = true;

  // Keys are written in a fixed order: DeviceName, VendorName, VolumeStructure, inOutData with its
  // Syntax, inOutDataAvailable, ImporterFileName.
  std::string Xml() const {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>DeviceName</key><string>" +
        XmlEscape(device) + "</string><key>VendorName</key><string>" + XmlEscape(vendor) +
        "</string><key>VolumeStructure</key><array>";
    for (const auto& [name, flag] : structure) {
      s += "<dict><key>name</key><string>" + XmlEscape(name) + "</string>";
      // The flag becomes a key name and is not escaped.
      if (!flag.empty()) s += "<key>Contents</key><dict><key>" + flag + "</key><true/></dict>";
      s += "</dict>";
    }
    s += "</array><key>inOutData</key><dict><key>name</key><string>" + XmlEscape(in_out_name) +
         "</string><key>Syntax</key><dict>" + syntax + "</dict></dict>";
    // The std::string wrap makes the + a string join, since the literal and the chosen tag are
    // both plain character arrays.
    s += std::string("<key>inOutDataAvailable</key>") + (in_out_available ? "<true/>" : "<false/>");
    s += "<key>ImporterFileName</key><string>" + XmlEscape(importer) + "</string>";
    return s + "</dict></plist>\n";
  }
};

class RecorderTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    // A fatal failure in the base setup ends SetUp here, before root_ is used.
    if (HasFatalFailure()) return;
    // Cleared for each test so that ErrorLines sees only the messages this test produced.
    kv::core::ClearDebugLog();
    descriptions_ = root_ + "/Recorders";
    std::filesystem::create_directories(descriptions_);
  }
  void TearDown() override {
    // Plug-in state is released before the host is torn down, and the block count is checked after
    // both, so any block a test leaves alive fails that test.
    ReleaseRecorderState();
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  // Volumes live under root_/Volumes, beside the description folder SetUp makes at
  // root_/Recorders.
  std::string Volume(const std::string& name) { return root_ + "/Volumes/" + name; }

  // A recorder volume with its clip folders (each holding a media file) and in/out text.
  void MakeRecorderVolume(const std::string& name, const std::vector<std::string>& clips,
                          const std::string& in_out_text = "") {
    const std::string v = Volume(name);
    std::filesystem::create_directories(v + "/CLIPS");
    std::filesystem::create_directories(v + "/DATA");
    for (const std::string& clip : clips) {
      std::filesystem::create_directories(v + "/CLIPS/" + clip);
      kvtest::WriteFile(v + "/CLIPS/" + clip + "/media.mov", "");
    }
    // Written even when the text is empty, so the in/out file always exists.
    kvtest::WriteFile(v + "/DATA/inout.txt", in_out_text);
  }

  void WriteDescription(const std::string& name, const std::string& xml) {
    kvtest::WriteFile(descriptions_ + "/" + name, xml);
  }

  // Makes gMonitoredDirectories with the description folder, subscribed to its changes.
  void WatchDescriptions() {
    // Replaces whatever the global held; a failed ASSERT below returns only from this helper, so
    // callers should check HasFatalFailure.
    gMonitoredDirectories =
        QVListCreate(sizeof(MonitoredDirectory), 0, nullptr, 0, nullptr, nullptr, 0);
    ASSERT_NE(gMonitoredDirectories, nullptr);
    MonitoredDirectory folder{};
    ASSERT_EQ(kv::devices::RefFromPath(descriptions_, &folder.folder), kv::devices::kNoErr);
    ASSERT_EQ(kv::devices::SubscribeToChanges(folder.folder, ScanForSupportedVDUs, nullptr,
                                              &folder.subscription),
              kv::devices::kNoErr);
    // The folder is appended only after both the reference and the subscription succeeded.
    ASSERT_EQ(QVListAppend(gMonitoredDirectories, &folder), 0);
  }

  // The change reaches ScanForSupportedVDUs only through a subscription made by WatchDescriptions.
  void PostChange() { kv::devices::PostChange(descriptions_); }

  std::vector<VDURecord> Records() {
    std::vector<VDURecord> out;
    // A list that was never made counts as empty.
    const int32_t n = gSupportedVDUs != nullptr ? QVListGetCount(gSupportedVDUs) : 0;
    // Elements are read by index 1 to n, and any that fails to read is skipped.
    for (int32_t i = 1; i <= n; ++i) {
      VDURecord r;
      if (QVListGetElement(gSupportedVDUs, i, &r) == 0) out.push_back(r);
    }
    return out;
  }

  static std::string DeviceName(const VDURecord& r) {
    // A description with no DeviceName gives an empty string.
    const std::string* s = DescriptionString(r.description, "DeviceName");
    return s != nullptr ? *s : "";
  }

  static std::string PathOfPlatformSpec(const QVPlatformFileSpec& platform) {
    QVFileSpec spec{};
    // The platform spec is wrapped in an unresolved QVFileSpec so PathFromSpec can turn it into a
    // path; failure gives an empty string.
    spec.kind = kQVFileSpecUnresolved;
    spec.platform = platform;
    std::string path;
    return kv::files::PathFromSpec(spec, &path) == 0 ? path : "";
  }

  static std::vector<std::string> ErrorLines() {
    std::vector<std::string> lines;
    for (const std::string& l : kv::core::DebugLog()) {
      // rfind from position 0 tests for the "E " prefix, which marks error lines and is cut off.
      if (l.rfind("E ", 0) == 0) lines.push_back(l.substr(2));
    }
    return lines;
  }

  std::string descriptions_;
};

}  // namespace recorder_test

#endif  // KAVANTA_TESTS_RECORDERS_RECORDER_FIXTURE_H
