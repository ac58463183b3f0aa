// The export command end to end through the simulated host: a sequence with a gap before a
// clip, a cross-fade between two clips, clips trimmed with handles (one handle cut short by the
// end of its media, one clip at the very start of the sequence), level and pan keyframes, a
// disabled track and a nested sequence, exported with a scripted user and read back object by
// object; each clip's AIFC media is extracted and read by sox.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/omfexport/format_reader.h"

namespace {

using druvan_test::Clip;
using druvan_test::json;
using druvan_test::Media;
using druvan_test::Parameter;
using druvan_test::Track;
using druvan_test::Transition;
using omf_test::Classes;
using omf_test::IntOf;
using omf_test::RationalOf;
using omf_test::RefOf;
using omf_test::RefsOf;
using omf_test::StringOf;

// 30 fps and 48000 Hz: 1600 samples a frame.
constexpr int64_t kPerFrame = 1600;
int64_t T(int64_t frames) { return frames * kPerFrame; }

const Media kToneA{"media/tone_a.wav", 190, 1};
const Media kToneB{"media/tone_b.wav", 300, 2};

// A1  gap 0-60 | "Gap Clip" 60-120 (A 45-105) | gap | "Fade Out" 150-(210) (B 0-60)
//     | cross-fade 190-210 | "Fade In" (190)-260 (A 100-170, the tail handle cut to 20 frames)
// A2  "Keyed" 0-90 (B 120-210) with level and pan keyframes
// A3  disabled
// A4  "Nested" 30-60: a nested sequence, no media of its own, playing "Inner Clip" (A 0-30)
json MixSequence(bool ntsc = false) {
  druvan_test::SequenceShape inner;
  inner.name = "Inner";
  inner.duration = 30;
  inner.audio = {Track({Clip("Inner Clip", 0, 30, 0, 30, 190, kToneA)})};
  druvan_test::SequenceShape s;
  s.name = "Mix";
  s.duration = 300;
  s.ntsc = ntsc;
  s.audio = {
      Track({Clip("Gap Clip", 60, 120, 45, 105, 190, kToneA),
             Clip("Fade Out", 150, -1, 0, 60, 300, kToneB), Transition(190, 210),
             Clip("Fade In", -1, 260, 100, 170, 190, kToneA)}),
      Track({Clip("Keyed", 0, 90, 120, 210, 300, kToneB,
                  json{{"volume", Parameter(1.0, {{150, 0.5}, {180, 1.0}})},
                       {"pan", Parameter(0.0, {{130, -0.5}})}})}),
      Track({Clip("Disabled", 0, 30, 0, 30, 300, kToneB)}, false),
      Track({druvan_test::NestedItem("Nested", 30, 60, 0, 30, druvan_test::Sequence(inner))}),
  };
  return druvan_test::Sequence(s);
}

class DruvanMixExport : public druvan_test::DruvanTest {
 protected:
  void SetUp() override {
    druvan_test::DruvanTest::SetUp();
    if (HasFatalFailure()) return;
    Open({kToneA, kToneB}, {MixSequence()}, "Mix");
  }
  std::string Written() const { return Output("Mix.omf"); }
};

// A source clip: where it starts in its media, how long it lasts.
struct ClipExpect {
  int64_t start;
  int64_t length;
};

void ExpectSourceClip(omfObject_t clip, const ClipExpect& e) {
  ASSERT_EQ(kv::omftoolkit::ClassOf(clip), "SCLP");
  EXPECT_EQ(IntOf(clip, "OMFI:SCLP:StartTime"), e.start);
  EXPECT_EQ(IntOf(clip, "OMFI:CPNT:Length"), e.length);
  EXPECT_EQ(IntOf(clip, "OMFI:SCLP:SourceTrackID"), 1);
}

// A clip's media: the master and file mob names, the sample count, and the samples sox reads.
struct MediaExpect {
  std::string name;
  int64_t samples;
  int32_t seed;       // the tone the samples come from; 0: silence
  int64_t first;      // the tone's first sample in the media
  bool exactSamples;  // false where the media carry a level envelope (levels not exported)
};

void ExpectMedia(const omf_test::ReadBack& file, omfObject_t clip, const MediaExpect& e,
                 const std::string& folder) {
  SCOPED_TRACE(e.name);
  omfObject_t master = druvan_test::MasterOf(file, clip);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(kv::omftoolkit::ClassOf(master), "MMOB");
  EXPECT_EQ(StringOf(master, "OMFI:MOBJ:Name"), e.name);
  omfObject_t masterClip = druvan_test::SlotSegment(master, 0);
  ASSERT_NE(masterClip, nullptr);
  EXPECT_EQ(IntOf(masterClip, "OMFI:CPNT:Length"), e.samples);
  omfObject_t fileMob = nullptr;
  ASSERT_EQ(kv::omftoolkit::FindMob(file.file(), omf_test::UIDOf(masterClip, "OMFI:SCLP:SourceID"),
                                    &fileMob),
            OM_ERR_NONE);
  EXPECT_EQ(StringOf(fileMob, "OMFI:MOBJ:Name"), e.name);
  omfObject_t descriptor = RefOf(fileMob, "OMFI:SMOB:MediaDescription");
  EXPECT_EQ(kv::omftoolkit::ClassOf(descriptor), "AIFD");
  EXPECT_EQ(IntOf(descriptor, "OMFI:MDFL:Length"), e.samples);
  const omfRational_t rate = RationalOf(descriptor, "OMFI:MDFL:SampleRate");
  EXPECT_EQ(rate.numerator, 48000);
  EXPECT_EQ(rate.denominator, 1);

  omfObject_t data = druvan_test::MediaDataOf(file, master);
  ASSERT_NE(data, nullptr);
  const std::string aifc = folder + "/" + std::to_string(e.seed) + "_" + std::to_string(e.first) +
                           "_" + std::to_string(e.samples) + ".aifc";
  std::uint64_t bytes = 0;
  ASSERT_EQ(kv::omftoolkit::ExtractValue(data, "OMFI:AIFC:AudioData", aifc, &bytes), OM_ERR_NONE);
  const druvan_test::SoxRead read = druvan_test::ReadWithSox(aifc, 16);
  EXPECT_EQ(read.info, "aifc 48000 1 " + std::to_string(e.samples) + " 16");
  ASSERT_EQ(read.samples.size(), static_cast<std::size_t>(e.samples * 2));
  if (e.seed == 0) {
    EXPECT_TRUE(std::all_of(read.samples.begin(), read.samples.end(), [](unsigned char b) {
      return b == 0;
    })) << "media written for an item without readable audio is not silent";
  } else if (e.exactSamples) {
    EXPECT_TRUE(read.samples == druvan_test::ToneBytes(e.seed, e.first, e.first + e.samples))
        << "the samples are not those of the tone's range";
  }
}

// What sox reads of a source clip's media, extracted to aifc at bits a sample; its master mob's
// name in *name.
druvan_test::SoxRead ReadClipMedia(const omf_test::ReadBack& file, omfObject_t clip,
                                   const std::string& aifc, int bits, std::string* name = nullptr) {
  omfObject_t master = druvan_test::MasterOf(file, clip);
  omfObject_t data = master != nullptr ? druvan_test::MediaDataOf(file, master) : nullptr;
  if (data == nullptr ||
      kv::omftoolkit::ExtractValue(data, "OMFI:AIFC:AudioData", aifc) != OM_ERR_NONE) {
    ADD_FAILURE() << "no media of the clip to read";
    return {};
  }
  if (name != nullptr) *name = StringOf(master, "OMFI:MOBJ:Name");
  return druvan_test::ReadWithSox(aifc, bits);
}

TEST_F(DruvanMixExport, WritesTheCompositionWithGapCrossFadeHandlesAndNest) {
  const kv::host::CommandResult r = Run(R"({"files": ["Mix.omf"]})");
  ASSERT_TRUE(r.enabled);
  ASSERT_EQ(r.answer, 0);
  EXPECT_TRUE(kv::host::Alerts().empty());
  ASSERT_EQ(OutputFiles(), std::vector<std::string>{"Mix.omf"});
  // A reader of the container format finds the header on TOC object 1 and each clip's media
  // (five clips) in one piece.
  omf_test::ExpectHeaderOnObject1(Written());
  omf_test::ExpectMediaInOneSegment(Written(), 5);

  omf_test::ReadBack file(Written());
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);
  EXPECT_EQ(StringOf(composition, "OMFI:MOBJ:Name"), "Mix.omf");

  // The identification: the bundle's strings and the host's version.
  const auto idents = RefsOf(file.head(), "OMFI:HEAD:IdentificationList");
  ASSERT_EQ(idents.size(), 1u);
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:CompanyName"), String(kStringCompany));
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:ProductName"), String(kStringProduct));
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:Platform"), String(kStringPlatform));
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:ProductVersionString"), "6.0");

  // A timecode slot and the enabled tracks by their host numbers: 3 is disabled.
  const auto slots = RefsOf(composition, "OMFI:MOBJ:Slots");
  ASSERT_EQ(slots.size(), 4u);
  omfObject_t timecode = RefOf(slots[0], "OMFI:MSLT:Segment");
  EXPECT_EQ(kv::omftoolkit::ClassOf(timecode), "TCCP");
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:StartTC"), 108000);
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:FPS"), 30);
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:Flags"), 0);
  const std::vector<int64_t> ids = {1, 2, 4};
  for (std::size_t i = 1; i < slots.size(); ++i) {
    omfObject_t track = RefOf(slots[i], "OMFI:MSLT:TrackDesc");
    EXPECT_EQ(IntOf(track, "OMFI:TRKD:TrackID"), ids[i - 1]);
    EXPECT_EQ(StringOf(track, "OMFI:TRKD:TrackName"),
              String(kStringTrackLabel) + " " + std::to_string(ids[i - 1]));
    const omfRational_t rate = RationalOf(slots[i], "OMFI:MSLT:EditRate");
    EXPECT_EQ(rate.numerator, 48000);
    EXPECT_EQ(rate.denominator, 1);
  }

  // A1: the gap, the trimmed clip, a second gap, the cross-fade between two clips.
  omfObject_t a1 = RefOf(slots[1], "OMFI:MSLT:Segment");
  const auto parts = RefsOf(a1, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(parts), "FILL SCLP FILL SCLP TRAN SCLP");
  EXPECT_EQ(IntOf(parts[0], "OMFI:CPNT:Length"), T(60));
  ExpectSourceClip(parts[1], {T(30), T(60)});  // the head handle: in 45 less 30
  EXPECT_EQ(IntOf(parts[2], "OMFI:CPNT:Length"), T(30));
  ExpectSourceClip(parts[3], {0, T(60)});  // in 0: no head handle
  EXPECT_EQ(IntOf(parts[4], "OMFI:CPNT:Length"), T(20));
  EXPECT_EQ(IntOf(parts[4], "OMFI:TRAN:CutPoint"), T(10));
  omfObject_t dissolve = RefOf(parts[4], "OMFI:TRAN:Effect");
  EXPECT_EQ(StringOf(RefOf(dissolve, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
            "omfi:effect:MonoAudioDissolve");
  ExpectSourceClip(parts[5], {T(30), T(70)});
  // The transition overlaps the clips it joins: the track ends with the last clip.
  EXPECT_EQ(IntOf(a1, "OMFI:CPNT:Length"), T(260));

  const std::string folder = root_;
  // Gap Clip: tone A from frame 15 (45 - 30) to 135 (105 + 30).
  ExpectMedia(file, parts[1], {"Gap Clip", T(120), 1, T(15), true}, folder);
  // Fade Out: from frame 0 (no head handle) to 90.
  ExpectMedia(file, parts[3], {"Fade Out", T(90), 2, 0, true}, folder);
  // Fade In: from frame 70 to the end of tone A at 190 (its tail handle cut to 20 frames).
  ExpectMedia(file, parts[5], {"Fade In", T(120), 1, T(70), true}, folder);

  // A2: the clip at the start of the sequence keeps both handles in its media.
  omfObject_t a2 = RefOf(slots[2], "OMFI:MSLT:Segment");
  const auto keyed = RefsOf(a2, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(keyed), "SCLP");
  ExpectSourceClip(keyed[0], {T(30), T(90)});
  ExpectMedia(file, keyed[0], {"Keyed", T(150), 2, T(90), false}, folder);

  // A4: the nested sequence's mix is its one clip at level 1 from tone A's first frame, so the
  // media holds tone A's own samples, under the item's own name.
  omfObject_t a4 = RefOf(slots[3], "OMFI:MSLT:Segment");
  const auto nested = RefsOf(a4, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(nested), "FILL SCLP");
  EXPECT_EQ(IntOf(nested[0], "OMFI:CPNT:Length"), T(30));
  ExpectSourceClip(nested[1], {0, T(30)});
  ExpectMedia(file, nested[1], {"Nested", T(30), 1, 0, true}, folder);
}

// A control's points as (time numerator, time denominator, value numerator).
std::vector<std::vector<int64_t>> Points(omfObject_t control) {
  std::vector<std::vector<int64_t>> out;
  for (omfObject_t p : RefsOf(control, "OMFI:VVAL:PointList")) {
    const omfRational_t time = RationalOf(p, "OMFI:CTLP:Time");
    const omfRational_t value = omf_test::ValueRational(p, "OMFI:CTLP:Value");
    EXPECT_EQ(value.denominator, kOMFRationalScale);
    out.push_back({time.numerator, time.denominator, value.numerator});
  }
  return out;
}

TEST_F(DruvanMixExport, LevelAndPanKeyframesBecomeEffectsInANestedScope) {
  const kv::host::CommandResult r = Run(R"({
    "dialogs": {"8020": [{"set": "includeLevels", "value": true},
                         {"set": "includePan", "value": true}, {"press": "ok"}]},
    "files": ["Mix.omf"]})");
  ASSERT_EQ(r.answer, 0);
  omf_test::ReadBack file(Written());
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);

  omfObject_t a2 = druvan_test::SlotSegment(composition, 2);
  const auto parts = RefsOf(a2, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(parts), "NEST");
  EXPECT_EQ(IntOf(parts[0], "OMFI:CPNT:Length"), T(90));
  const auto nestSlots = RefsOf(parts[0], "OMFI:NEST:Slots");
  ASSERT_EQ(Classes(nestSlots), "SCLP EFFE");
  ExpectSourceClip(nestSlots[0], {T(30), T(90)});

  // The level keyframes reach the listener once, through the gain effect: the media hold tone
  // B's own samples.
  ExpectMedia(file, nestSlots[0], {"Keyed", T(150), 2, T(90), true}, root_);
  omf_test::ExpectHeaderOnObject1(Written());
  omf_test::ExpectMediaInOneSegment(Written(), 5);

  omfObject_t level = nestSlots[1];
  EXPECT_EQ(StringOf(RefOf(level, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
            "omfi:effect:MonoAudioGain");
  // Keys at 150 (0.5) and 180 (1.0) of a clip running 120 to 210: the level held at 0.5
  // before the first key and at 1.0 after the last.
  omfObject_t levelControl = omf_test::EffectArgument(level, 1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(levelControl), "VVAL");
  EXPECT_EQ(Points(levelControl), (std::vector<std::vector<int64_t>>{{0, T(90), 268435456},
                                                                     {T(30), T(90), 268435456},
                                                                     {T(60), T(90), 536870912},
                                                                     {T(90), T(90), 536870912}}));

  omfObject_t pan = omf_test::EffectArgument(level, -1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(pan), "EFFE");
  EXPECT_EQ(StringOf(RefOf(pan, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
            "omfi:effect:MonoAudioPan");
  omfObject_t reference = omf_test::EffectArgument(pan, -1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(reference), "SREF");
  EXPECT_EQ(IntOf(reference, "OMFI:SREF:RelativeScope"), 0);
  EXPECT_EQ(IntOf(reference, "OMFI:SREF:RelativeSlot"), 1);
  // One key at 130 of -0.5 (a quarter of full scale): held over the whole clip.
  omfObject_t panControl = omf_test::EffectArgument(pan, 1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(panControl), "VVAL");
  EXPECT_EQ(Points(panControl),
            (std::vector<std::vector<int64_t>>{
                {0, T(90), 134217728}, {T(10), T(90), 134217728}, {T(90), T(90), 134217728}}));

  // A clip without parameters gets the constant level and centre pan at its two edges.
  omfObject_t a1 = druvan_test::SlotSegment(composition, 1);
  const auto a1Parts = RefsOf(a1, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(a1Parts), "FILL NEST FILL NEST TRAN NEST");
  const auto gapClip = RefsOf(a1Parts[1], "OMFI:NEST:Slots");
  ASSERT_EQ(Classes(gapClip), "SCLP EFFE");
  EXPECT_EQ(Points(omf_test::EffectArgument(gapClip[1], 1)),
            (std::vector<std::vector<int64_t>>{{0, T(60), 536870912}, {T(60), T(60), 536870912}}));
  EXPECT_EQ(Points(omf_test::EffectArgument(omf_test::EffectArgument(gapClip[1], -1), 1)),
            (std::vector<std::vector<int64_t>>{{0, T(60), 268435456}, {T(60), T(60), 268435456}}));

  // The confirmed options are stored for the next export.
  uint8_t levels = 0;
  uint8_t panOn = 0;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &levels, kQVTypeBool, "Druvan", "includeLevels", 0), 0);
  EXPECT_EQ(QVDictGetValueAtPath(-1, &panOn, kQVTypeBool, "Druvan", "includePan", 0), 0);
  EXPECT_EQ(levels, 1);
  EXPECT_EQ(panOn, 1);
}

TEST_F(DruvanMixExport, WithoutCrossFadesTheClipsMeetAtTheEditPoint) {
  const kv::host::CommandResult r = Run(R"({
    "dialogs": {"8020": [{"set": "includeXFades", "value": false}, {"press": "ok"}]},
    "files": ["Mix.omf"]})");
  ASSERT_EQ(r.answer, 0);
  omf_test::ReadBack file(Written());
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);
  omfObject_t a1 = druvan_test::SlotSegment(composition, 1);
  const auto parts = RefsOf(a1, "OMFI:SEQU:Components");
  // No transition object and no filler between the two clips: the edit at 200 joins them.
  ASSERT_EQ(Classes(parts), "FILL SCLP FILL SCLP SCLP");
  ExpectSourceClip(parts[3], {0, T(50)});
  ExpectSourceClip(parts[4], {T(30), T(60)});
  EXPECT_EQ(IntOf(a1, "OMFI:CPNT:Length"), T(260));
  const std::string folder = root_;
  // Fade Out now ends at the edit (its out 50) with a full tail handle: tone B 0 to 80.
  ExpectMedia(file, parts[3], {"Fade Out", T(80), 2, 0, true}, folder);
  // Fade In starts at the edit (its in 110): tone A 80 to 190.
  ExpectMedia(file, parts[4], {"Fade In", T(110), 1, T(80), true}, folder);
}

TEST_F(DruvanMixExport, SecondRunOfTheSaveDialogsOptionsButtonChangesTheExport) {
  // The options dialog runs before the save dialog and again from its options button; the
  // second answer (24 bits) is the one exported, through the same options record.
  const kv::host::CommandResult r = Run(R"({
    "dialogs": {"8020": [{"press": "ok"},
                         {"choose": "sampleSizeIndex", "item": 2}, {"press": "ok"}]},
    "files": [{"path": "Mix.omf", "options": 1}]})");
  ASSERT_EQ(r.answer, 0);
  omf_test::ReadBack file(Written());
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);
  omfObject_t clip = RefsOf(druvan_test::SlotSegment(composition, 1), "OMFI:SEQU:Components").at(1);
  const druvan_test::SoxRead read = ReadClipMedia(file, clip, root_ + "/24.aifc", 24);
  EXPECT_EQ(read.info, "aifc 48000 1 " + std::to_string(T(120)) + " 24");
  // 16-bit source samples widened to 24 bits: each followed by a zero byte.
  const std::vector<unsigned char> tone = druvan_test::ToneBytes(1, T(15), T(135));
  ASSERT_EQ(read.samples.size(), tone.size() / 2 * 3);
  bool same = true;
  for (std::size_t i = 0; i < tone.size() / 2 && same; ++i) {
    same = read.samples[3 * i] == tone[2 * i] && read.samples[3 * i + 1] == tone[2 * i + 1] &&
           read.samples[3 * i + 2] == 0;
  }
  EXPECT_TRUE(same);
  int32_t size = 0;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &size, kQVTypeInt32, "Druvan", "sampleSize", 0), 0);
  EXPECT_EQ(size, 24);
}

class DruvanNtscExport : public druvan_test::DruvanTest {
 protected:
  void SetUp() override {
    druvan_test::DruvanTest::SetUp();
    if (HasFatalFailure()) return;
    Open({kToneA, kToneB}, {MixSequence(true)}, "Mix");
  }
};

// At 29.97 a frame is 1601.6 samples: every length is still a whole number of samples, the
// lengths along a track add up to the track's end, and each clip lies inside its media.
TEST_F(DruvanNtscExport, LengthsStayWholeAndAddUp) {
  ASSERT_EQ(Run(R"({"files": ["Mix.omf"]})").answer, 0);
  omf_test::ExpectHeaderOnObject1(Output("Mix.omf"));
  omf_test::ReadBack file(Output("Mix.omf"));
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);
  omfObject_t a1 = druvan_test::SlotSegment(composition, 1);
  const auto parts = RefsOf(a1, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(parts), "FILL SCLP FILL SCLP TRAN SCLP");
  int64_t sum = 0;
  for (omfObject_t part : parts) {
    const int64_t length = IntOf(part, "OMFI:CPNT:Length");
    sum += kv::omftoolkit::ClassOf(part) == "TRAN" ? -length : length;
    if (kv::omftoolkit::ClassOf(part) != "SCLP") continue;
    omfObject_t master = druvan_test::MasterOf(file, part);
    ASSERT_NE(master, nullptr);
    const int64_t media = IntOf(druvan_test::SlotSegment(master, 0), "OMFI:CPNT:Length");
    EXPECT_GE(IntOf(part, "OMFI:SCLP:StartTime"), 0);
    EXPECT_LE(IntOf(part, "OMFI:SCLP:StartTime") + length, media)
        << StringOf(master, "OMFI:MOBJ:Name");
  }
  EXPECT_EQ(sum, IntOf(a1, "OMFI:CPNT:Length"));
  // 260 frames at 30000/1001 fps: 416416 samples.
  EXPECT_EQ(IntOf(a1, "OMFI:CPNT:Length"), 416416);
  // The gap of 60 frames: 96096 samples.
  EXPECT_EQ(IntOf(parts[0], "OMFI:CPNT:Length"), 96096);
}

// A clip whose media file is cut short (its sound ends before the length its header gives)
// keeps the sound its file holds, and its media hold no more: the rest of the clip is a filler,
// the media's name marks it, and the alert after the export names the clip as it names clips on
// media that cannot be read at all.
class DruvanCutShortExport : public druvan_test::DruvanTest {};

TEST_F(DruvanCutShortExport, KeepsItsSoundMarksItsSilenceAndIsNamedInTheAlert) {
  const Media tone{"media/cut.wav", 300, 5};
  druvan_test::SequenceShape s;
  s.name = "Cut";
  s.audio = {Track({Clip("Cut Take", 0, 30, 0, 30, 300, tone)})};
  Open({tone}, {druvan_test::Sequence(s)}, "Cut");
  // The file keeps its header and the first 10 frames of its 300.
  const std::string media = folder_ + "/" + tone.path;
  std::string bytes = kvtest::ReadFile(media);
  bytes.resize(bytes.size() - static_cast<std::size_t>(T(290)) * 2);
  kvtest::WriteFile(media, bytes);

  const kv::host::CommandResult r = Run(R"({"files": ["Cut.omf"]})");
  ASSERT_EQ(r.answer, 0);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_NE(kv::host::Alerts()[0].text.find("\"Cut Take\""), std::string::npos);
  EXPECT_NE(kv::host::Alerts()[0].text.find("cut short"), std::string::npos);

  omf_test::ReadBack file(Output("Cut.omf"));
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);
  omfObject_t clip = druvan_test::SlotSegment(composition, 1);
  if (kv::omftoolkit::ClassOf(clip) == "SEQU") clip = RefsOf(clip, "OMFI:SEQU:Components").at(0);
  std::string name;
  // Of the clip and its tail handle, 60 frames, the 10 its file holds.
  const druvan_test::SoxRead read = ReadClipMedia(file, clip, root_ + "/cut.aifc", 16, &name);
  EXPECT_EQ(name, "Cut Take" + String(kStringCutShortSuffix));
  EXPECT_EQ(read.info, "aifc 48000 1 " + std::to_string(T(10)) + " 16");
  EXPECT_TRUE(read.samples == druvan_test::ToneBytes(5, 0, T(10)));
}

}  // namespace
