// The new multitrack project's XML (the template, its escaped name and its track elements) and
// where a base movie goes (the folder given, the render scratch folder's project subfolder, the
// temporary folder, and the free alternative of a taken name), on a started host with the
// hand-off project open and the clock fixed at 1000 seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "appsintegration/quenlow_private.h"
#include "tests/appsintegration/handoff_fixture.h"

namespace {

namespace fs = std::filesystem;

// The template of a new project named "Mix.svmp" lasting 3600 frames, without audio tracks.
const std::string kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE kvaml><kvaml version=\"1\"><sequence "
    "id=\"Mix.svmp\">\t<name>QV_PELL_SLUG</name>\t<duration>3600</duration>\t<rate><ntsc>TRUE</"
    "ntsc><timebase>30</timebase></rate>\t<media>\t\t<video><track></track></"
    "video>\t\t<audio>\t\t\t"
    "<format>\t\t\t\t<samplecharacteristics>\t\t\t\t\t<depth>16</"
    "depth>\t\t\t\t\t<samplerate>48000</"
    "samplerate>\t\t\t\t</samplecharacteristics>\t\t\t</"
    "format>\t\t\t<outputs>\t\t\t\t<group>\t\t\t\t\t"
    "<index>1</index>\t\t\t\t\t<numchannels>2</numchannels>\t\t\t\t\t<downmix>0</"
    "downmix>\t\t\t\t\t<channel>\t\t\t\t\t\t<index>1</index>\t\t\t\t\t</channel>\t\t\t\t\t<channel>"
    "\t\t\t\t\t\t<index>2</index>\t\t\t\t\t</channel>\t\t\t\t</group>\t\t\t</outputs>";
// Every track case expects kTemplate, then that case's track elements, then kEnd, so the tracks
// come last inside audio, after outputs and before these closing tags.
const std::string kEnd = "</audio></media></sequence></kvaml>";

// A count of zero or less gives no track element, and a positive count gives one empty track
// element per track, so 3 gives three pairs.
struct TrackCase {
  const char* name;
  int32_t tracks;
  const char* between;  // what stands between the template and the closing tags
};
const TrackCase kTrackCases[] = {
    {"NoneForZero", 0, ""},
    {"NoneForANegativeCount", -2, ""},
    {"OnePerTrack", 3, "<track></track><track></track><track></track>"},
};

class NewProjectTracks : public ::testing::TestWithParam<TrackCase> {};

TEST_P(NewProjectTracks, FollowTheTemplateBeforeTheClosingTags) {
  // The whole string is compared, so any change to the tabs or element order in kTemplate fails
  // all three cases, not only the track part.
  EXPECT_EQ(NewProjectXML("Mix.svmp", 3600.0, GetParam().tracks),
            kTemplate + GetParam().between + kEnd);
}

INSTANTIATE_TEST_SUITE_P(Multitrack, NewProjectTracks, ::testing::ValuesIn(kTrackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// duration is the number passed in, and duration_ is the text expected in the duration element.
struct FieldCase {
  const char* name;
  const char* fileName;
  double duration;
  const char* id;         // the sequence id written
  const char* duration_;  // the duration written
};
// Durations are written as whole numbers: 89.9 gives 89 and -0.5 gives 0, both toward zero. 1e12
// is above the 32-bit limit, so it is held at 2147483647, and NaN gives 0.
const FieldCase kFieldCases[] = {
    {"NameIsXMLEscaped", "A&B <1>.svmp", 3600.0, "A&amp;B &lt;1&gt;.svmp", "3600"},
    {"QuotesAreEscaped", "say \"hi\" 'x'.svmp", 10.0, "say &quot;hi&quot; &apos;x&apos;.svmp",
     "10"},
    {"NameIsNoFormat", "%d %@ %s.svmp", 12.0, "%d %@ %s.svmp", "12"},
    // What a document cannot hold becomes U+FFFD; a carriage return is kept as a reference.
    {"ControlCharactersAreReplaced", "Mix\x01_\x1b.svmp", 10.0, "Mix\xEF\xBF\xBD_\xEF\xBF\xBD.svmp",
     "10"},
    {"ByteThatIsNoUtf8IsReplaced", "Mix\xFF.svmp", 10.0, "Mix\xEF\xBF\xBD.svmp", "10"},
    {"CarriageReturnIsAReference", "Mix\r1.svmp", 10.0, "Mix&#13;1.svmp", "10"},
    {"DurationIsTruncated", "a.svmp", 89.9, "a.svmp", "89"},
    {"NegativeDurationTowardZero", "a.svmp", -0.5, "a.svmp", "0"},
    {"HugeDurationHeldAtTheLimit", "a.svmp", 1e12, "a.svmp", "2147483647"},
    {"NoNumberIsZero", "a.svmp", std::nan(""), "a.svmp", "0"},
};

class NewProjectFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(NewProjectFields, AreWrittenAsData) {
  const FieldCase& c = GetParam();
  // A track count of 0 keeps the tracks out of the way, so only the id and duration vary between
  // cases.
  const std::string xml = NewProjectXML(c.fileName, c.duration, 0);
  EXPECT_NE(xml.find(std::string("<sequence id=\"") + c.id + "\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find(std::string("<duration>") + c.duration_ + "</duration>"), std::string::npos)
      << xml;
  // The name element keeps its fixed slug whatever file name is given, so only the sequence id
  // carries the escaped name.
  EXPECT_NE(xml.find("<name>QV_PELL_SLUG</name>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Multitrack, NewProjectFields, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls MakeBaseMoviePath on the project_ and root_ that HandoffProjectTest sets up, with the
// clock fixed at 1000 seconds.
class BaseMoviePathTest : public kvtest::HandoffProjectTest {
 public:
  std::string PathFor(const char* name, QVDictInt* project, const char* folder) {
    // QVRef owns the returned string. A null result becomes "(none)", so a failed call shows as a
    // mismatched path rather than a null dereference.
    QVRef<char> path(MakeBaseMoviePath(name, "mov", project, folder));
    return path ? path.get() : "(none)";
  }
  void Rename(const char* name) {
    // The project's "name" entry is what the scratch subfolder is named after: "Hand-off" by
    // default, and "../../escape" gives "..-..-escape".
    QVRef<char> text(QVStringCreate(0, name));
    char* value = text.get();
    // A failed ASSERT here only returns from Rename, which is why the test checks HasFatalFailure
    // after setUp.
    ASSERT_EQ(QVDictSetValue(project_, &value, kQVTypeString, "name"), 0);
  }
  // Any file at the path makes the name count as taken; its content does not matter.
  void Touch(const std::string& path) { kvtest::WriteFile(path, "taken"); }
};

struct PathCase {
  const char* name;
  const char* movie;  // the name asked for
  bool inFolder;      // the folder "<root>/out" given, else the scratch folder of the project
  // Empty for most cases. When set, it runs before the path is asked for, to take names, rename
  // the project or block the subfolder.
  std::function<void(BaseMoviePathTest&, const std::string& root)> setUp;
  // Relative to root_, so "tmp/..." means the host's temporary folder under that root.
  const char* expected;  // relative to the root
};

class BaseMoviePaths : public BaseMoviePathTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(BaseMoviePaths, AreFreeAndInsideTheirFolder) {
  const PathCase& c = GetParam();
  // The "out" folder is made for every case, even those that use the scratch folder instead.
  fs::create_directories(root_ + "/out");
  if (c.setUp) c.setUp(*this, root_);
  if (HasFatalFailure()) return;
  const std::string folder = root_ + "/out";
  // Passing nullptr as the folder selects the project's subfolder of the render scratch folder.
  EXPECT_EQ(PathFor(c.movie, project_, c.inFolder ? folder.c_str() : nullptr),
            root_ + "/" + c.expected);
  // The path returned is free: MakeBaseMoviePath chooses it but writes no file there.
  EXPECT_FALSE(fs::exists(root_ + "/" + c.expected));
}

const PathCase kPathCases[] = {
    {"FreeNameInTheFolderGiven", "Mix", true, nullptr, "out/Mix.mov"},
    {"TakenNameGetsTheTimeStampedOne", "Mix", true,
     [](BaseMoviePathTest& t, const std::string& root) { t.Touch(root + "/out/Mix.mov"); },
     "out/Mix 1000.000.mov"},
    {"TakenAlternativeGetsANumber", "Mix", true,
     [](BaseMoviePathTest& t, const std::string& root) {
       // With the plain name, the time-stamped name and its " 2" alternative all taken, the next
       // free one is " 3".
       t.Touch(root + "/out/Mix.mov");
       t.Touch(root + "/out/Mix 1000.000.mov");
       t.Touch(root + "/out/Mix 1000.000 2.mov");
     },
     "out/Mix 1000.000 3.mov"},
    {"MovieNameIsOneFileName", "../a/b", true, nullptr, "out/..-a-b.mov"},
    {"ScratchSubfolderOfTheProjectIsMade", "Mix", false, nullptr, "scratch/Hand-off/Mix.mov"},
    {"ProjectNameCannotLeaveTheScratchFolder", "Mix", false,
     [](BaseMoviePathTest& t, const std::string&) { t.Rename("../../escape"); },
     "scratch/..-..-escape/Mix.mov"},
    {"DotDotProjectIsUntitled", "Mix", false,
     [](BaseMoviePathTest& t, const std::string&) { t.Rename(".."); }, "scratch/untitled/Mix.mov"},
    {"FileInThePlaceOfTheSubfolderMeansTheTemporaryFolder", "Mix", false,
     [](BaseMoviePathTest& t, const std::string& root) { t.Touch(root + "/scratch/Hand-off"); },
     "tmp/Mix.mov"},
    {"TakenNameInTheScratchSubfolder", "Mix", false,
     [](BaseMoviePathTest& t, const std::string& root) {
       // The subfolder must exist before a file can take the name inside it.
       fs::create_directories(root + "/scratch/Hand-off");
       t.Touch(root + "/scratch/Hand-off/Mix.mov");
     },
     "scratch/Hand-off/Mix 1000.000.mov"},
};

INSTANTIATE_TEST_SUITE_P(Multitrack, BaseMoviePaths, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BaseMoviePathTest, NoProjectMeansTheTemporaryFolder) {
  // With no project, there is no project subfolder, so the movie goes straight into the temporary
  // folder.
  EXPECT_EQ(PathFor("Mix", nullptr, nullptr), root_ + "/tmp/Mix.mov");
}

TEST_F(BaseMoviePathTest, NoScratchFolderInThePreferencesMeansTheTemporaryFolder) {
  // With the render scratch folder removed from the preferences, the path falls back to the
  // temporary folder and no project subfolder is made.
  ASSERT_EQ(QVDictRemoveAtPath(-1, 3, "prefs", "scratchFolders", "render", 1, 0), 0);
  EXPECT_EQ(PathFor("Mix", project_, nullptr), root_ + "/tmp/Mix.mov");
  EXPECT_FALSE(fs::exists(root_ + "/scratch/Hand-off"));
}

TEST_F(BaseMoviePathTest, ScratchSubfolderIsMadeWhenMissing) {
  ASSERT_FALSE(fs::exists(root_ + "/scratch/Hand-off"));
  // The result is thrown away: computing the path alone makes the missing subfolder.
  PathFor("Mix", project_, nullptr);
  EXPECT_TRUE(fs::is_directory(root_ + "/scratch/Hand-off"));
}

}  // namespace
