// The time source on a started host with the hand-off project open. The timecode, rate and
// conversion calls it makes are recorded (and answered from the row's rates and start frames),
// so that each row pins which call it makes with which base and kind, what it caches and the
// rounding it chooses. Every row ends with no live host block.
#include "appsintegration/timesource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "tests/appsintegration/handoff_fixture.h"

namespace {

// What the recorded calls answer, and the calls made.
struct Fakes {
  std::map<const void*, double> rates;  // by clip, clip item or file; absent: 47
  // The start frame that every faked timecode record carries; set from each row.
  double startFrames = 0.0;
  int32_t timeBase = 24;
  // Stays -1 until a row's setup picks a film standard.
  int32_t filmStandard = -1;
  // Each faked call is logged as one line, in order, for the row's expected calls.
  std::vector<std::string> calls;
};
// The fakes are plain function pointers placed in the suites and cannot capture, so they reach the
// fixture's state through this pointer, which is set in SetUp and cleared in TearDown.
Fakes* gFakes = nullptr;
// The real timecode suite, kept so that Convert can hand the arithmetic on and conversion answers
// stay real.
const QVTimecodeSuite* gRealTimecode = nullptr;

// Formats into a fixed 160-character buffer; snprintf cuts longer text short.
std::string Line(const char* format, auto... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Logs the call's name with its base and its flags in hex, zeroes the record, then fills frames,
// time base and film standard from the fakes; it always answers success.
int32_t Timecode(const char* call, int32_t base, int32_t flags, QVTimecodeRec* record) {
  gFakes->calls.push_back(Line("%s base %d flags 0x%x", call, base, flags));
  *record = QVTimecodeRec{};
  record->frames = gFakes->startFrames;
  record->timeBase = gFakes->timeBase;
  record->filmStandard = gFakes->filmStandard;
  return kQVNoErr;
}
// A "(spec)" suffix marks calls made with an item spec, so rows can tell the two forms apart.
int32_t ForClip(QVDictInt*, const QVItemSpec* spec, int32_t base, QVTimecodeRec* record, int32_t,
                int32_t flags) {
  return Timecode(spec != nullptr ? "ForClip(spec)" : "ForClip", base, flags, record);
}
int32_t ForFile(QVFileRec*, int32_t base, QVTimecodeRec* record, void*, int32_t flags) {
  return Timecode("ForFile", base, flags, record);
}
int32_t ForClipItem(QVDictInt*, int32_t base, QVTimecodeRec* record, int32_t, int32_t flags) {
  return Timecode("ForClipItem", base, flags, record);
}
// Fills only the film standard, when asked for; the other int out-parameter is left untouched.
int32_t ForClipAtSpec(QVDictInt*, const QVItemSpec* spec, int32_t base, int32_t*, int32_t* standard,
                      int32_t flags) {
  gFakes->calls.push_back(
      Line("ForClipAtSpec%s base %d flags 0x%x", spec != nullptr ? "(spec)" : "", base, flags));
  if (standard != nullptr) *standard = gFakes->filmStandard;
  return kQVNoErr;
}
double Convert(double value, double from, double to, int32_t rounding) {
  gFakes->calls.push_back(Line("Convert %g %g->%g round %d", value, from, to, rounding));
  return gRealTimecode->ConvertBetweenRates(value, from, to, rounding);
}
// Answers the rate stored for the source pointer, with ntsc always 0; a source with no stored rate
// gets kQVErrBadArgument, and its outputs are left untouched.
int32_t Rate(const char* call, const void* source, int32_t base, double* rate, uint8_t* ntsc,
             int32_t kind) {
  gFakes->calls.push_back(Line("%s base %d kind 0x%x", call, base, kind));
  const auto it = gFakes->rates.find(source);
  if (it == gFakes->rates.end()) return kQVErrBadArgument;
  *rate = it->second;
  *ntsc = 0;
  return kQVNoErr;
}
int32_t ClipRate(QVDictInt* clip, const QVItemSpec* spec, int32_t base, double* rate, uint8_t* ntsc,
                 int32_t kind) {
  return Rate(spec != nullptr ? "ClipRate(spec)" : "ClipRate", clip, base, rate, ntsc, kind);
}
int32_t ItemRate(QVDictInt* item, int32_t base, double* rate, uint8_t* ntsc, int32_t kind) {
  return Rate("ItemRate", item, base, rate, ntsc, kind);
}
int32_t FileRate(QVFileRec* file, int32_t base, double* rate, uint8_t* ntsc, int32_t kind) {
  return Rate("FileRate", file, base, rate, ntsc, kind);
}

// Which constructor argument the CTimeSource under test is built from; kNone passes all nulls.
enum class Source { kNone, kClip, kClipAtSpec, kItem, kFile };

// What a row's action is given; the target is always built on the same file the item plays.
struct Sources {
  CTimeSource* source;
  CTimeSource* target;  // a file source
  QVFileRec* file;      // the target's file, also the item's
};

struct TimeCase {
  std::string name;
  Source source;
  double startFrames;
  // Runs the row; its numeric answer is compared with `answer`.
  std::function<double(const Sources&)> act;
  // Compared with the action's result within 1e-9.
  double answer;
  // The calls made, only those beginning with `only` when it is not empty.
  std::vector<std::string> calls;
  std::string only;
};

// On success answers the offset, otherwise -1000 - err, so an error code shows in the answer; -99
// comes back only when the call succeeds and leaves the output untouched.
double Offset(const Sources& s) {
  int32_t offset = -99;
  const int32_t err = s.source->GetTCBoundaryOffset(24, &offset);
  return err == kQVNoErr ? offset : -1000 - err;
}

// Several rows pack more than one output into one number; for example 90.24 is a return of 0 times
// 1000, plus 90 frames, plus a rate of 24 divided by 100.
std::vector<TimeCase> Cases() {
  std::vector<TimeCase> cases = {
      {"ItemOffsetAsksBaseTwoForBaseZero",
       Source::kItem,
       90.0,
       [](const Sources& s) {
         double frames = 0.0;
         int32_t rate = 0;
         // Base 0 on an item source is asked as base 2, and the start of 90 frames with a time
         // base of 24 gives 90.24.
         return s.source->GetTCOffset(0, 4, &frames, &rate) * 1000.0 + frames + rate / 100.0;
       },
       90.24,
       {"ForClipItem base 2 flags 0x80000"},
       ""},
      {"ClipOffsetPassesBaseZeroOn",
       Source::kClip,
       12.0,
       [](const Sources& s) {
         double frames = 0.0;
         int32_t rate = 0;
         return s.source->GetTCOffset(0, 4, &frames, &rate) * 1000.0 + frames;
       },
       12.0,
       {"ForClip base 0 flags 0x80000"},
       ""},
      {"ClipAtSpecOffsetAsksForTheItemsMedia",
       Source::kClipAtSpec,
       12.0,
       [](const Sources& s) {
         double frames = 0.0;
         int32_t rate = 0;
         return s.source->GetTCOffset(0, 4, &frames, &rate) * 1000.0 + frames;
       },
       12.0,
       {"ForClipItem base 2 flags 0x80000"},
       ""},
      {"FileOffsetKeepsItsBase",
       Source::kFile,
       7.0,
       [](const Sources& s) {
         double frames = 0.0;
         int32_t rate = 0;
         return s.source->GetTCOffset(25, 4, &frames, &rate) * 1000.0 + frames;
       },
       7.0,
       {"ForFile base 25 flags 0x80000"},
       ""},
      {"NoSourceOffsetIs47WithOutputsAtTheirStart",
       Source::kNone,
       5.0,
       [](const Sources& s) {
         double frames = -1.0;
         int32_t rate = -1;
         // 47000.30 decodes as a return of 47, frames reset from -1 to 0, and a rate of 30.
         return s.source->GetTCOffset(2, 4, &frames, &rate) * 1000.0 + frames + rate / 100.0;
       },
       47000.30,
       {},
       ""},
      {"NoSourceRateIsThirty",
       Source::kNone,
       0.0,
       [](const Sources& s) {
         uint8_t ntsc = 9;
         // The ntsc flag is added to the rate, so a flag left at 9 would show in the answer
         // instead of 30.
         return s.source->GetRate(4, 2, &ntsc) + ntsc;
       },
       30.0,
       {},
       ""},
      {"RateAskedOnceForTheSameKindAndBase",
       Source::kClip,
       0.0,
       [](const Sources& s) {
         uint8_t ntsc = 0;
         // The second call with the same kind and base is answered from the cache, so only one
         // ClipRate call is logged.
         s.source->GetRate(4, 2, &ntsc);
         return s.source->GetRate(4, 2, &ntsc);
       },
       24.0,
       {"ClipRate base 2 kind 0x4"},
       ""},
      {"RateWithBaseZeroAlwaysAsksAgain",
       Source::kItem,
       0.0,
       [](const Sources& s) {
         uint8_t ntsc = 0;
         // Base 0 is asked as base 2 but never cached, so both calls reach the host.
         s.source->GetRate(4, 0, &ntsc);
         return s.source->GetRate(4, 0, &ntsc);
       },
       24.0,
       {"ItemRate base 2 kind 0x4", "ItemRate base 2 kind 0x4"},
       ""},
      {"RateOfAnotherKindAsksAgain",
       Source::kFile,
       0.0,
       [](const Sources& s) {
         uint8_t ntsc = 0;
         s.source->GetRate(4, 2, &ntsc);
         // A change of kind asks again and answers the file's 60 fps.
         return s.source->GetRate(2, 2, &ntsc);
       },
       60.0,
       {"FileRate base 2 kind 0x4", "FileRate base 2 kind 0x2"},
       ""},
      {"BoundaryOffsetIsStoredAndAnsweredFromTheStore",
       Source::kItem,
       24.0 * 3600 + 17,
       [](const Sources& s) {
         // 24*3600+17 start frames at 24 fps is one hour plus 17, so the offset from the hour
         // boundary is 17; the second call reads the stored value and makes no second host call.
         Offset(s);
         return Offset(s);
       },
       17.0,
       {"ForClipItem base 24 flags 0x80000"},
       ""},
      {"BoundaryOffsetWithoutATimecodeKeepsTheOutput", Source::kNone, 0.0, Offset, -99.0, {}, ""},
      {"ConvertingZeroAsksNothing",
       Source::kItem,
       0.0,
       [](const Sources& s) { return s.source->ConvertValue(s.target, 0.0, 4, 0x84, 1, 24, 60); },
       0.0,
       {},
       ""},
      {"FramesToPerforationsOfFourPerfFilm",
       Source::kFile,
       0.0,
       [](const Sources& s) { return s.source->FramesToFilmPerfs(10.5, 24); },
       42.0,
       {"ForFile base 24 flags 0xd0020"},
       ""},
      {"PerforationsToFramesOfThreePerfFilm",
       Source::kClip,
       0.0,
       [](const Sources& s) { return s.source->FilmPerfsToFrames(10.0, 24); },
       3.0,
       {"ForClipAtSpec base 24 flags 0xd0020"},
       ""},
      {"PerforationsOfUnknownFilmAreFrames",
       Source::kNone,
       0.0,
       [](const Sources& s) { return s.source->FramesToFilmPerfs(10.5, 24); },
       10.0,
       {},
       ""},
      {"FilmBaseRoundsUp",
       Source::kFile,
       0.0,
       [](const Sources& s) { return s.source->ConvertValue(nullptr, 10.0, 4, 4, 1, 24, 16); },
       10.0,
       {"Convert 10 60->60 round 0", "Convert 10 1->1 round 6"},
       "Convert"},
  };
  // Perforations count only with the rate checks and a film base.
  cases.push_back({"PerforationsOnAFilmBaseBecomeFrames",
                   Source::kFile,
                   0.0,
                   [](const Sources& s) {
                     // From base 16 with the perforation flag, 40 perforations of four-perf film
                     // become 10 frames, after one ForFile query for the film standard.
                     return s.source->ConvertValue(nullptr, 40.0, 0x80084, 4, 1, 16, 24);
                   },
                   10.0,
                   {"ForFile base 16 flags 0xd0020"},
                   "ForFile"});
  cases.push_back({"PerforationFlagOffAFilmBaseIsDropped",
                   Source::kFile,
                   0.0,
                   [](const Sources& s) {
                     // With base 24 as the source base the perforation flag is dropped, so 40
                     // passes through and no film query is made.
                     return s.source->ConvertValue(nullptr, 40.0, 0x80084, 4, 1, 24, 24);
                   },
                   40.0,
                   {},
                   "ForFile"});
  // From 24 fps to a 60 fps target with the rate checks: down unless the offset ends in 2 or 7.
  for (int offset = 0; offset < 10; ++offset) {
    // 10 frames from 24 to 60 fps is 25, then two rate checks follow; the last one rounds to
    // nearest only when the start offset is 2 or 7, and down otherwise.
    const int32_t rounding = offset == 2 || offset == 7 ? kQVRoundNearest : kQVRoundDown;
    cases.push_back({"TwentyFourToSixtyWithOffset" + std::to_string(offset),
                     Source::kItem,
                     24.0 * 3600 + offset,
                     [](const Sources& s) {
                       // Kind flags 4 and 0x84 are those that keep the rounding choice; the row
                       // after this loop shows down rounding when they are absent.
                       return s.source->ConvertValue(s.target, 10.0, 4, 0x84, 1, 24, 60);
                     },
                     25.0,
                     {"Convert 10 24->60 round 1", "Convert 25 60->60 round 0",
                      Line("Convert 25 1->1 round %d", rounding)},
                     "Convert"});
  }
  // Without the flags that keep it, the rounding after the rate checks is down.
  cases.push_back(
      {"RateChecksRoundDownWithoutKeepFlags",
       Source::kItem,
       0.0,
       [](const Sources& s) { return s.source->ConvertValue(s.target, 10.0, 0, 0x80, 1, 24, 60); },
       25.0,
       {"Convert 10 24->60 round 1", "Convert 25 60->60 round 0", "Convert 25 1->1 round 2"},
       "Convert"});
  // Filtering by `only` hides the timecode queries the conversion rows also make, so those rows
  // pin just the Convert lines.
  return cases;
}

// Replaces the global timecode, clip timing and media suites with copies whose chosen entries are
// the fakes; every other entry still points to the real suite.
class TimeSourceCases : public kvtest::HandoffProjectTest,
                        public ::testing::WithParamInterface<TimeCase> {
 protected:
  void SetUp() override {
    kvtest::HandoffProjectTest::SetUp();
    if (HasFatalFailure()) return;
    InternKeys();
    // The real suite pointers are saved before anything is swapped, so TearDown can restore them.
    realTimecode_ = gTimecodeLib;
    realTiming_ = gClipTimingLib;
    realMedia_ = gMediaLib;
    gRealTimecode = realTimecode_;
    // The suite is copied by value and then only the faked entries are overwritten.
    timecode_ = *gTimecodeLib;
    timecode_.GetForClip = ForClip;
    timecode_.GetForFile = ForFile;
    timecode_.GetForClipItem = ForClipItem;
    timecode_.GetForClipAtSpec = ForClipAtSpec;
    timecode_.ConvertBetweenRates = Convert;
    timing_ = *gClipTimingLib;
    timing_.GetRate = ClipRate;
    timing_.ItemGetRate = ItemRate;
    media_ = *gMediaLib;
    media_.FileGetRate = FileRate;
    // The globals point into this fixture, so they stay valid only until TearDown puts the real
    // ones back.
    gTimecodeLib = &timecode_;
    gClipTimingLib = &timing_;
    gMediaLib = &media_;
    gFakes = &fakes_;
  }
  // The real suites are restored before the base TearDown, so the base teardown runs against them.
  void TearDown() override {
    gTimecodeLib = realTimecode_;
    gClipTimingLib = realTiming_;
    gMediaLib = realMedia_;
    gFakes = nullptr;
    kvtest::HandoffProjectTest::TearDown();
  }
  const QVTimecodeSuite* realTimecode_ = nullptr;
  const QVClipTimingSuite* realTiming_ = nullptr;
  const QVMediaSuite* realMedia_ = nullptr;
  QVTimecodeSuite timecode_{};
  QVClipTimingSuite timing_{};
  QVMediaSuite media_{};
  Fakes fakes_;
};

TEST_P(TimeSourceCases, CallsAndAnswer) {
  const TimeCase& c = GetParam();
  QVRef<QVDictInt> clip = Item("Harbour");
  QVItemSpec spec{};
  QVItemSpecMake(&spec, kQVTrackVideo, 1, 1);
  QVRef<QVDictInt> item(QVClipGetItemAtSpec(clip.get(), &spec));
  ASSERT_TRUE(item);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVDictGetValueAtPath(item.get(), reinterpret_cast<void**>(file.out()), kQVTypeFileRec,
                                 gFileKey, 0),
            0);
  // The media file's run-time store.
  QVRef<QVDictInt> media(QVFileRecGetDict(file.get()));
  // Creates the no-undo node on the media file's store, where the boundary offset is written and
  // later read back at gNoUndoKey.
  ASSERT_EQ(QVDictCreateNodeAtPath(media.get(), 0, 0, gNoUndoKey, 0), 0);

  fakes_.startFrames = c.startFrames;
  // Clip and item run at 24 fps and the file at 60; only clip rows see three-perf film, so 10
  // perforations give 3 frames there, while every other row sees four-perf.
  fakes_.rates = {{clip.get(), 24.0}, {item.get(), 24.0}, {file.get(), 60.0}};
  fakes_.filmStandard = c.source == Source::kClip ? kQVFilm35mm3Perf : kQVFilm35mm4Perf;
  CTimeSource* source = nullptr;
  switch (c.source) {
    case Source::kNone:
      source = new CTimeSource(nullptr, nullptr, nullptr, nullptr);
      break;
    case Source::kClip:
      source = new CTimeSource(clip.get(), nullptr, nullptr, nullptr);
      break;
    case Source::kClipAtSpec:
      source = new CTimeSource(clip.get(), &spec, nullptr, nullptr);
      break;
    case Source::kItem:
      source = new CTimeSource(nullptr, nullptr, item.get(), nullptr);
      break;
    case Source::kFile:
      source = new CTimeSource(nullptr, nullptr, nullptr, file.get());
      break;
  }
  // The conversion target is always a source built on the item's file.
  CTimeSource* target = new CTimeSource(nullptr, nullptr, nullptr, file.get());
  const double answer = c.act({source, target, file.get()});
  EXPECT_NEAR(answer, c.answer, 1e-9);
  std::vector<std::string> calls;
  // An empty `only` keeps every call, because every string starts with the empty prefix.
  for (const std::string& call : fakes_.calls) {
    if (call.starts_with(c.only)) calls.push_back(call);
  }
  EXPECT_EQ(calls, c.calls);
  // Only the stored-offset row reads the store back, and it expects the same 17 the action
  // answered.
  if (c.name.starts_with("BoundaryOffsetIsStored")) {
    int32_t stored = 0;
    EXPECT_EQ(QVDictGetValueAtPath(media.get(), &stored, kQVTypeInt32, gNoUndoKey,
                                   "_rt_frameOffsetFromTCBoundary", 0),
              0);
    EXPECT_EQ(stored, 17);
  }
  delete target;
  delete source;
}

// Cases() is built once when the suite is instantiated, and each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(TimeSource, TimeSourceCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
