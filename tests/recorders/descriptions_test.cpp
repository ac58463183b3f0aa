// Recorder descriptions loaded from a watched folder when it changes, and the mounted volumes
// matched against them: which files are descriptions, the order they are kept in, what a
// volume must hold to match (never through a link), and the faults of the scan (a broken file,
// a value of the wrong type, a second change, a volume of more than 200 entries, a long in/out
// name, locking twice); a watched folder added with its entry count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/recorders/recorder_fixture.h"
#include "tests/support/case_names.h"

namespace {

using recorder_test::Description;
using recorder_test::RecorderTest;

// Fixture for the plain scan tests; RecorderTest supplies the watched folder, the volumes and the
// readers used below.
class DescriptionScan : public RecorderTest {};

// Of five files only a-first.xml, b-second.xml and notes.xml.bak load: readme.txt has no ".xml"
// and .hidden.xml starts with a dot. They load in name order, so a-first, with the default device
// name, comes first and notes.xml.bak last.
TEST_F(DescriptionScan, LoadsVisibleXmlFilesInNameOrderAndMatchesTheVolume) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  Description b;
  b.device = "Second";
  b.structure = {{"OTHER", "aClip"}};
  WriteDescription("b-second.xml", b.Xml());
  Description a;
  WriteDescription("a-first.xml", a.Xml());
  WriteDescription(".hidden.xml", a.Xml());
  WriteDescription("notes.xml.bak", Description{.device = "Backup"}.Xml());
  WriteDescription("readme.txt", a.Xml());
  // Descriptions are read only when a change is posted for the watched folder, so both calls
  // precede Records().
  WatchDescriptions();
  PostChange();

  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(DeviceName(records[0]), "FireStore");
  EXPECT_EQ(DeviceName(records[1]), "Second");
  EXPECT_EQ(DeviceName(records[2]), "Backup");  // ".xml" anywhere in the name

  // The first description matches REC1 (so does "notes.xml.bak", later in the list).
  EXPECT_EQ(records[0].clipFolderIndex, 0);
  // A match resolves both the clip folder and the in/out file on the volume, with their indexes in
  // the description's structure.
  EXPECT_EQ(PathOfPlatformSpec(records[0].clipFolder), Volume("REC1") + "/CLIPS");
  EXPECT_EQ(records[0].inOutIndex, 1);
  EXPECT_EQ(PathOfPlatformSpec(records[0].inOutFile), Volume("REC1") + "/DATA/inout.txt");
  EXPECT_EQ(kv::files::NameOf(records[0].volume), "REC1");
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  // b-second.xml asks for OTHER, absent on REC1, so its record stays offline with clip folder
  // index -1.
  EXPECT_EQ(records[1].volume.kind, kQVFileSpecOffline);
  EXPECT_EQ(records[1].clipFolderIndex, -1);
  EXPECT_TRUE(ErrorLines().empty());
}

struct StructureCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> structure;
  bool matches;
};

class StructureMatching : public RecorderTest,
                          public ::testing::WithParamInterface<StructureCase> {};

// REC1 also gets a file README, a folder with a precomposed accented name and LINKED, a link to a
// folder outside the volume, so each case can point an entry at one of them.
TEST_P(StructureMatching, NeedsEveryNamedFolder) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  kvtest::WriteFile(Volume("REC1") + "/README", "");
  std::filesystem::create_directories(Volume("REC1") + "/Caf\xC3\xA9");
  std::filesystem::create_directories(root_ + "/outside");
  std::filesystem::create_directory_symlink(root_ + "/outside", Volume("REC1") + "/LINKED");
  Description d;
  d.structure = GetParam().structure;
  WriteDescription("rec.xml", d.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].volume.kind == kQVFileSpecFolder, GetParam().matches) << GetParam().label;
  // Starts at 7 so the test sees MountApplicableDevices overwrite it: 0, the first record, on a
  // match, -1 otherwise.
  int32_t index = 7;
  QVListRecord* volumes = nullptr;
  ASSERT_EQ(QVVolumeListGet(&volumes, 0), 0);
  // The record's volume kind and MountApplicableDevices over the current volume list must agree on
  // every case; the list is the caller's to release.
  EXPECT_EQ(MountApplicableDevices(volumes, &index), 0);
  EXPECT_EQ(index, GetParam().matches ? 0 : -1);
  QVMemoryPtrRelease(volumes);
}

// An entry matches only a real folder of the same letter case with a non-empty Contents;
// decomposed and precomposed forms of one name count as equal, and an empty structure matches
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, StructureMatching,
    ::testing::ValuesIn(std::vector<StructureCase>{
        {"clip and data folders", {{"CLIPS", "aClip"}, {"DATA", "inOutData"}}, true},
        {"a name in other letter case", {{"clips", "aClip"}}, false},
        {"an item that is a file", {{"CLIPS", "aClip"}, {"README", "inOutData"}}, false},
        {"an entry without Contents", {{"CLIPS", "aClip"}, {"DATA", ""}}, false},
        {"a missing folder", {{"CLIPS", "aClip"}, {"MISSING", "aClip"}}, false},
        {"an empty structure", {}, false},
        {"decomposed name of a precomposed folder", {{"Cafe\xCC\x81", "aClip"}}, true},
        // A link may point anywhere: it never stands for a recorder's folder.
        {"a link to a folder outside the volume", {{"CLIPS", "aClip"}, {"LINKED", "aClip"}}, false},
    }),
    [](const auto& info) { return kv_test::FieldName(info.param.label); });

TEST_F(DescriptionScan, ABrokenDescriptionLeavesTheOthersMatched) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  WriteDescription("a.xml", Description{}.Xml());
  WriteDescription("b.xml", "<plist version=\"1.0\"><dict><key>DeviceName</key>");
  WriteDescription("c.xml", Description{.device = "Third"}.Xml());
  std::filesystem::create_directories(descriptions_ + "/d.xml");  // a folder: cannot be read
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(DeviceName(records[0]), "FireStore");
  EXPECT_EQ(DeviceName(records[1]), "Third");
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  const std::vector<std::string> errors = ErrorLines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("\"b.xml\" is no property list"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("(error 60)"), std::string::npos);
  EXPECT_NE(errors[1].find("\"d.xml\" cannot be read (error 31)"), std::string::npos);
}

// A description that cannot be used was left out with a line in the log alone: the user never
// learnt why a recorder was missing. A caution (OK alone) names the file and the cause; the
// other descriptions are still loaded and matched.
struct DamagedCase {
  const char* label;
  // Creates the damaged thing at the given path before the folder is watched.
  std::function<void(const std::string& path)> make;
  // The text the caution quotes between the file name and its closing sentence.
  const char* cause;
};

class DamagedDescriptions : public RecorderTest,
                            public ::testing::WithParamInterface<DamagedCase> {};

// The damaged file bears the default device's name, yet only other.xml yields a record, which
// takes REC1; exactly one info caution with the full path and the cause is expected.
TEST_P(DamagedDescriptions, AreNamedWithTheirCauseInACaution) {
  const DamagedCase& c = GetParam();
  MakeRecorderVolume("REC1", {"CLIP0001"});
  const std::string damaged = descriptions_ + "/FireStore.xml";
  c.make(damaged);
  WriteDescription("other.xml", Description{.device = "Other"}.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 1u) << c.label;
  EXPECT_EQ(DeviceName(records[0]), "Other");
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  const std::vector<kv::host::AlertRecord>& alerts = kv::host::Alerts();
  ASSERT_EQ(alerts.size(), 1u) << c.label;
  EXPECT_EQ(alerts[0].style, kQVAlertInfo);
  EXPECT_EQ(alerts[0].text, "The recorder description \"" + damaged + "\" cannot be used: " +
                                c.cause + ". Its recorder is not offered for import.");
}

// A FIFO is refused as not a regular file, like a folder; the last two cases are well-formed
// plists of the wrong shape.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedDescriptions,
    ::testing::ValuesIn(std::vector<DamagedCase>{
        {"garbage", [](const std::string& p) { kvtest::WriteFile(p, "garbage\n"); },
         "it is no property list (not an XML property list)"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); },
         "it cannot be read (not a regular file)"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it cannot be read (not a regular file)"},
        {"an array at the top",
         [](const std::string& p) {
           kvtest::WriteFile(p, "<plist version=\"1.0\"><array/></plist>");
         },
         "it holds no dictionary"},
        {"a device name that is a number",
         [](const std::string& p) {
           kvtest::WriteFile(p,
                             "<plist version=\"1.0\"><dict><key>DeviceName</key>"
                             "<integer>7</integer></dict></plist>");
         },
         "DeviceName is not a string"},
    }),
    [](const auto& info) { return kv_test::FieldName(info.param.label); });

// Two more changes after the rewrite still leave one record with the new name: each scan replaces
// the list, so reading the same folder again adds nothing.
TEST_F(DescriptionScan, ASecondChangeReplacesInsteadOfAdding) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  ASSERT_EQ(Records().size(), 1u);
  WriteDescription("a.xml", Description{.device = "Renamed"}.Xml());
  PostChange();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(DeviceName(records[0]), "Renamed");
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
}

// ScanForSupportedVDUs loads only for message 0 with a watched folder's subscription: message 1
// with that subscription and message 0 with an unknown pointer both leave gSupportedVDUs null.
TEST_F(DescriptionScan, OnlyMessageZeroOfAWatchedFolderReadsDescriptions) {
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  MonitoredDirectory folder{};
  ASSERT_EQ(QVListGetElement(gMonitoredDirectories, 1, &folder), 0);
  ScanForSupportedVDUs(1, 0, nullptr, folder.subscription);
  EXPECT_EQ(gSupportedVDUs, nullptr);
  int unknown = 0;
  ScanForSupportedVDUs(0, 0, nullptr, &unknown);
  EXPECT_EQ(gSupportedVDUs, nullptr);
  ScanForSupportedVDUs(0, 0, nullptr, folder.subscription);
  EXPECT_EQ(Records().size(), 1u);
}

// 250 extra files give the volume's root 253 entries; the description that needs ZZLAST still
// matches.
TEST_F(DescriptionScan, AnItemAfterThe200thEntryOfAVolumeIsFound) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%03d", i);
    kvtest::WriteFile(Volume("REC1") + "/" + name, "");
  }
  std::filesystem::create_directories(Volume("REC1") + "/ZZLAST");
  Description d;
  d.structure = {{"CLIPS", "aClip"}, {"ZZLAST", "inOutData"}};
  WriteDescription("a.xml", d.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  EXPECT_EQ(records[0].clipFolderIndex, 0);

  std::vector<kv::devices::CatalogEntry> entries;
  kv::devices::FileRef root{};
  ASSERT_EQ(kv::devices::RefFromPath(Volume("REC1"), &root), 0);
  int32_t count = 0;
  EXPECT_EQ(GetAllFilesInThisDirectory(&root, 0, &count, &entries), 0);
  // 253 = the 250 files plus CLIPS, DATA and ZZLAST; the listing is not cut at 200, and its last
  // entry is ZZLAST.
  EXPECT_EQ(count, 253);
  EXPECT_EQ(entries.back().name, "ZZLAST");
}

// Both descriptions fit REC1, but only the first in name order gets the volume.
TEST_F(DescriptionScan, TheFirstOfTwoFittingDescriptionsMatches) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  WriteDescription("a.xml", Description{.device = "One"}.Xml());
  WriteDescription("b.xml", Description{.device = "Two"}.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  EXPECT_EQ(records[1].volume.kind, kQVFileSpecOffline);
}

// The name of 74 characters (70 x's and ".txt") is longer than a platform name; a file named by
// its first 63 characters exists too, and the record must not point at it: no index and an empty
// name.
TEST_F(DescriptionScan, AnInOutNameLongerThanAPlatformNameMeansNoInOutFile) {
  const std::string long_name = std::string(70, 'x') + ".txt";
  const std::string cut_name = long_name.substr(0, 63);
  MakeRecorderVolume("REC1", {"CLIP0001"});
  kvtest::WriteFile(Volume("REC1") + "/DATA/" + long_name, "");
  kvtest::WriteFile(Volume("REC1") + "/DATA/" + cut_name, "another file");
  Description d;
  d.in_out_name = long_name;
  WriteDescription("a.xml", d.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  EXPECT_EQ(records[0].inOutIndex, -1);
  EXPECT_EQ(records[0].inOutFile.name[0], 0);
}

// Without inout.txt the volume still matches through its folders; only the in/out index is -1.
TEST_F(DescriptionScan, AMissingInOutFileLeavesTheRecorderWithoutOne) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  std::filesystem::remove(Volume("REC1") + "/DATA/inout.txt");
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].volume.kind, kQVFileSpecFolder);
  EXPECT_EQ(Records()[0].inOutIndex, -1);
}

// The lock holds an open fork reference above 0. Locking again keeps that reference instead of
// opening another; the first unlock closes it and sets 0, and a second unlock has nothing to close
// yet returns 0.
TEST_F(DescriptionScan, LockingALockedRecordKeepsItsReference) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  VDURecord record = Records().at(0);
  LockVolume(&record);
  const int32_t held = record.lock;
  EXPECT_GT(held, 0);
  LockVolume(&record);
  EXPECT_EQ(record.lock, held);
  EXPECT_EQ(UnLockVolume(&record), 0);
  EXPECT_EQ(record.lock, 0);
  EXPECT_EQ(UnLockVolume(&record), 0);
  EXPECT_EQ(QVFileForkClose(held), kQVErrBadArgument);  // closed once, by the unlock
  LockVolume(nullptr);
  EXPECT_EQ(UnLockVolume(nullptr), 0);
}

// The debug log is cleared just before locking, so only LockVolume's lines are compared, in this
// order.
TEST_F(DescriptionScan, ARecorderWithoutInOutFileCannotBeLocked) {
  MakeRecorderVolume("REC1", {"CLIP0001"});
  std::filesystem::remove(Volume("REC1") + "/DATA/inout.txt");
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  VDURecord record = Records().at(0);
  kv::core::ClearDebugLog();
  LockVolume(&record);
  EXPECT_EQ(record.lock, 0);
  EXPECT_EQ(ErrorLines(),
            (std::vector<std::string>{"Could not open the in/out file on this device",
                                      "Could not open the markers file on this device."}));
}

// What stands at the in/out file's name but is no regular file is never opened to hold the
// volume (a FIFO held the host until something wrote to it): the recorder is not held, and a
// caution names the file, what it is and its recorder. (The test keeps both ends of the FIFO
// open, so that an opening that waits ends at once and is seen.)
struct SpecialInOutCase {
  const char* label;
  std::function<void(const std::string&)> make;
  // How the caution names what stands at the path.
  const char* kind;
};

class SpecialInOutFile : public RecorderTest,
                         public ::testing::WithParamInterface<SpecialInOutCase> {};

// inout.txt is replaced by a FIFO or a folder. The scan still records that path, but locking
// leaves the record unheld, unlocking returns 0, and one info caution names the path, the kind and
// REC1.
TEST_P(SpecialInOutFile, IsPassedOverWithACaution) {
  const SpecialInOutCase& c = GetParam();
  MakeRecorderVolume("REC1", {"CLIP0001"});
  const std::string in_out = Volume("REC1") + "/DATA/inout.txt";
  std::filesystem::remove(in_out);
  c.make(in_out);
  // The reader opens first because a non-blocking write open of a FIFO fails with no reader; for a
  // folder the write open fails and returns -1, which the closes skip.
  const int reader = ::open(in_out.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(in_out.c_str(), O_WRONLY | O_NONBLOCK);
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  VDURecord record = Records().at(0);
  ASSERT_EQ(PathOfPlatformSpec(record.inOutFile), in_out);
  LockVolume(&record);
  EXPECT_EQ(record.lock, 0) << c.label;
  EXPECT_EQ(UnLockVolume(&record), 0);
  const std::vector<kv::host::AlertRecord>& alerts = kv::host::Alerts();
  ASSERT_EQ(alerts.size(), 1u) << c.label;
  EXPECT_EQ(alerts[0].style, kQVAlertInfo);
  EXPECT_EQ(alerts[0].text, "The in/out file \"" + in_out +
                                "\" of the recorder \"REC1\" is passed over: it is " + c.kind +
                                ", not a regular file. The recorder's clips get no marks from it.");
  if (writer >= 0) ::close(writer);
  if (reader >= 0) ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpecialInOutFile,
    ::testing::ValuesIn(std::vector<SpecialInOutCase>{
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); },
         "a folder"},
    }),
    [](const auto& info) { return kv_test::FieldName(info.param.label); });

// Byte 0 of each array is its length. Equal length and bytes match; ab and abc differ in length; a
// pattern whose length byte is 255 matches abd whatever its bytes.
TEST(EqualPStrings, ComparesLengthAndBytesUnlessThePatternIsWild) {
  const unsigned char abc[] = {3, 'a', 'b', 'c'};
  const unsigned char abd[] = {3, 'a', 'b', 'd'};
  const unsigned char ab[] = {2, 'a', 'b'};
  const unsigned char wild[] = {255};
  EXPECT_TRUE(EqualPStrings(abc, abc));
  EXPECT_FALSE(EqualPStrings(abc, abd));
  EXPECT_FALSE(EqualPStrings(ab, abc));
  EXPECT_TRUE(EqualPStrings(wild, abd));
}

// Answers are record indexes, or -1. Device names match case-sensitively; a vendor or description
// file is given as text or a spec, or taken from a record. Volume second is matched by first.xml,
// while the file named after it is second.xml, at index 1. Mode 9 gives -1.
TEST_F(DescriptionScan, DevicesAreFoundByNameFileOrVolume) {
  MakeRecorderVolume("second", {"CLIP0001"});
  WriteDescription("first.xml", Description{.device = "One", .vendor = "Acme"}.Xml());
  WriteDescription("second.xml", Description{.device = "Two", .vendor = "Brio"}.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(GetSupportedDeviceMatching(nullptr, "Two", kMatchDeviceName), 1);
  EXPECT_EQ(GetSupportedDeviceMatching(nullptr, "two", kMatchDeviceName), -1);
  EXPECT_EQ(GetSupportedDeviceMatching(nullptr, "Acme", kMatchVendorName), 0);
  EXPECT_EQ(GetSupportedDeviceMatching(&records[1], nullptr, kMatchVendorName), 1);
  EXPECT_EQ(GetSupportedDeviceMatching(&records[1], nullptr, kMatchDescriptionFile), 1);
  QVPlatformFileSpec spec{};
  ASSERT_EQ(kv::devices::PlatformSpecFromRef(records[0].descriptionFile, &spec), 0);
  EXPECT_EQ(GetSupportedDeviceMatching(nullptr, &spec, kMatchDescriptionFile), 0);
  // The recorder on volume "second" (matched by the first description) is described by
  // "second.xml".
  EXPECT_EQ(GetSupportedDeviceMatching(&records[0], nullptr, kMatchDescriptionNamedAfterVolume), 1);
  EXPECT_EQ(GetSupportedDeviceMatching(nullptr, nullptr, 9), -1);
}

// False with no records, true once the only record is mounted, false again when an added
// description matches no volume.
TEST_F(DescriptionScan, VolumesOnlineOnlyWhenEveryRecorderIsMounted) {
  EXPECT_FALSE(AllVDUVolumesOnline());
  MakeRecorderVolume("REC1", {"CLIP0001"});
  WriteDescription("a.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  EXPECT_TRUE(AllVDUVolumesOnline());
  WriteDescription("b.xml", Description{.structure = {{"NONE", "aClip"}}}.Xml());
  PostChange();
  EXPECT_FALSE(AllVDUVolumesOnline());
}

}  // namespace

namespace {

// Replaces only the first occurrence and returns text without from unchanged, so the test asserts
// the piece is present first.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct WrongTypeCase {
  const char* label;
  std::string from;  // a piece of the standard description ...
  std::string to;    // ... and what replaces it
  std::string said;  // the key path and type the log line names
};

class WrongValueTypes : public RecorderTest, public ::testing::WithParamInterface<WrongTypeCase> {};

// A value of the wrong type read as a missing key: the recorder never matched, or lost its
// marks, and nothing said why. Now the description is refused with a line naming the file and
// the key, and the other descriptions are still loaded and matched.
TEST_P(WrongValueTypes, RefuseTheDescriptionWithALineNamingFileAndKey) {
  // Each case puts one value of a wrong type into a-wrong.xml; b-right.xml, the default, sorts
  // after it and must still load and take REC1, with a single error line.
  const WrongTypeCase& c = GetParam();
  MakeRecorderVolume("REC1", {"CLIP0001"});
  const std::string xml = Description{.device = "Wrong"}.Xml();
  ASSERT_NE(xml.find(c.from), std::string::npos) << c.label;
  WriteDescription("a-wrong.xml", Replaced(xml, c.from, c.to));
  WriteDescription("b-right.xml", Description{}.Xml());
  WatchDescriptions();
  PostChange();
  const std::vector<VDURecord> records = Records();
  ASSERT_EQ(records.size(), 1u) << c.label;
  EXPECT_EQ(DeviceName(records[0]), "FireStore");
  EXPECT_EQ(records[0].volume.kind, kQVFileSpecFolder);
  const std::vector<std::string> errors = ErrorLines();
  ASSERT_EQ(errors.size(), 1u) << c.label;
  EXPECT_NE(errors[0].find("\"a-wrong.xml\" is refused: " + c.said), std::string::npos)
      << errors[0];
}

// Some cases insert instead of replace to keep the plist well formed: the dict case leaves the
// original array under key x, and the string entry goes before the real one so it becomes entry 0.
// Key paths count array entries from 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongValueTypes,
    ::testing::ValuesIn(std::vector<WrongTypeCase>{
        {"device name as an integer", "<string>Wrong</string>", "<integer>7</integer>",
         "DeviceName is not a string"},
        {"structure as a dictionary", "<key>VolumeStructure</key><array>",
         "<key>VolumeStructure</key><dict></dict><key>x</key><array>",
         "VolumeStructure is not an array"},
        {"a structure entry that is a string", "<key>VolumeStructure</key><array>",
         "<key>VolumeStructure</key><array><string>CLIPS</string>",
         "VolumeStructure/0 is not a dictionary"},
        {"a structure name as data", "<key>name</key><string>CLIPS</string>",
         "<key>name</key><data>Q0xJUFM=</data>", "VolumeStructure/0/name is not a string"},
        {"the clip flag as a string", "<key>aClip</key><true/>",
         "<key>aClip</key><string>true</string>",
         "VolumeStructure/0/Contents/aClip is not a Boolean"},
        {"in/out data available as an integer", "<key>inOutDataAvailable</key><true/>",
         "<key>inOutDataAvailable</key><integer>1</integer>",
         "inOutDataAvailable is not a Boolean"},
        {"the line limit as a string", "<key>dataItemsPerLine</key><integer>6</integer>",
         "<key>dataItemsPerLine</key><string>6</string>",
         "inOutData/Syntax/dataItemsPerLine is not an integer"},
        {"a field position as a string", "<key>position</key><integer>4</integer>",
         "<key>position</key><string>4</string>",
         "inOutData/Syntax/allFields/4/position is not a number"},
        {"the importer file name as an array",
         "<key>ImporterFileName</key><string>media.mov</string>",
         "<key>ImporterFileName</key><array><string>media.mov</string></array>",
         "ImporterFileName is not a string"},
    }),
    [](const auto& info) { return kv_test::FieldName(info.param.label); });

// Builds the monitored list directly instead of watching, then adds a folder holding a.xml and
// b.txt, so the count covers every entry, not only descriptions.
TEST_F(DescriptionScan, AMonitoredDirectoryIsAddedWithItsEntryCount) {
  WriteDescription("a.xml", Description{}.Xml());
  WriteDescription("b.txt", "");
  gMonitoredDirectories =
      QVListCreate(sizeof(MonitoredDirectory), 0, nullptr, 0, nullptr, nullptr, 0);
  ASSERT_NE(gMonitoredDirectories, nullptr);
  kv::devices::FileRef folder{};
  ASSERT_EQ(kv::devices::RefFromPath(descriptions_, &folder), kv::devices::kNoErr);
  kv::devices::FileRef missing{};
  std::filesystem::create_directories(root_ + "/gone");
  // The ref is made while the folder exists and the folder removed after, so the add meets a ref
  // to a folder that has gone.
  ASSERT_EQ(kv::devices::RefFromPath(root_ + "/gone", &missing), kv::devices::kNoErr);
  std::filesystem::remove(root_ + "/gone");

  EXPECT_EQ(AddMonitoredDirectory(&folder), 0);
  EXPECT_NE(AddMonitoredDirectory(&missing), 0);  // a folder that has gone adds nothing
  ASSERT_EQ(QVListGetCount(gMonitoredDirectories), 1);
  MonitoredDirectory added{};
  ASSERT_EQ(QVListGetElement(gMonitoredDirectories, 1, &added), 0);
  EXPECT_EQ(added.entryCount, 2);
  // The entry keeps the folder ref byte for byte, and the add sets no subscription.
  EXPECT_EQ(std::memcmp(added.folder.opaque, folder.opaque, sizeof folder.opaque), 0);
  EXPECT_EQ(added.subscription, nullptr);
}

}  // namespace
