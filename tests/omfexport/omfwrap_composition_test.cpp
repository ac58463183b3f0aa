// A composition built through the wrapper layer the way the export builds it (a gap, clips,
// cross-fades, level and pan effects in a nested scope, a timecode track, two AIFC media) and
// read back through the container library object by object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "omfexport/omfkeyframes.h"
#include "omfexport/omfwrap.h"
#include "tests/omfexport/format_reader.h"
#include "tests/omfexport/omf_fixture.h"

namespace {

using namespace omf_test;

// Edit rate of both audio tracks and sample rate of both media.
constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kMediaA = 60000;  // samples of clip A's media
constexpr std::int32_t kMediaB = 30001;  // clip B: odd, 24-bit, so the sound data needs a pad
constexpr std::int32_t kGap = 96000;     // two seconds before the first clip
// Clip A's length on track 1; it starts 4800 samples into its media, so it ends at 52800 of 60000.
constexpr std::int32_t kClipA = 48000;
constexpr std::int32_t kClipAStart = 4800;
// Length of the dissolve between A and B; its cut point is half of it, 4800.
constexpr std::int32_t kFade = 9600;
// Clip B uses 30000 of its 30001 media samples.
constexpr std::int32_t kClipB = 30000;
// Length of the nested scope, of its clip and of the reference inside it.
constexpr std::int32_t kNest = 24000;
// Length of the trailing dissolve and of the filler after it.
constexpr std::int32_t kTailFade = 4800;

// Linear between keys, held at the ends: the host's interpolation as the test models it.
struct Keys {
  // The entries must be in ascending time order, since Interpolate brackets t by the first later
  // key.
  std::vector<OMFKeyframeEntry> entries;
};

// Same as the keyframe test's callback without the readable filter. With keys 5→0.5 and 10→−1, t=0
// gives 0.5 and t=20 gives −1.
std::int32_t Interpolate(void* context, double t, double, float* value) {
  const auto& entries = static_cast<Keys*>(context)->entries;
  if (entries.empty()) return 1;
  if (t <= entries.front().when) {
    *value = entries.front().value;
    return 0;
  }
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (t <= entries[i].when) {
      const OMFKeyframeEntry& a = entries[i - 1];
      const OMFKeyframeEntry& b = entries[i];
      *value = static_cast<float>(a.value + (b.value - a.value) * (t - a.when) / (b.when - a.when));
      return 0;
    }
  }
  *value = entries.back().value;
  return 0;
}

// What Build records so that the tests can compare the file against it.
struct Built {
  omfUID_t masterA{};
  omfUID_t masterB{};
  std::vector<unsigned char> samplesA;
  std::vector<unsigned char> samplesB;
  OMFKeyframeList panPoints;
};

// Opens an audio media under a new UID and writes the samples in chunks of chunk samples, each
// chunk bits/8 bytes per sample. Clip A (60000, chunk 48000) goes in two writes; clip B (30001,
// chunk 7000) goes in four full writes and one of 2001.
void WriteMedia(OMFFileHdl_t file, const char* name, std::int16_t bits,
                const std::vector<unsigned char>& samples, std::size_t chunk, omfUID_t* id) {
  OMFUID_t uid = nullptr;
  ASSERT_EQ(OMFNewUID(&uid), 0);
  OMFMediaHdl_t media = nullptr;
  ASSERT_EQ(OMFOpenAudioMedia(file, name, kRate, bits, &media, uid), OM_ERR_NONE);
  const std::size_t width = static_cast<std::size_t>(bits / 8);
  const std::size_t total = samples.size() / width;
  for (std::size_t at = 0; at < total; at += chunk) {
    const std::size_t n = std::min(chunk, total - at);
    ASSERT_EQ(OMFWriteDataSamples(media, static_cast<std::uint32_t>(n), samples.data() + at * width,
                                  static_cast<std::uint32_t>(n * width)),
              OM_ERR_NONE);
  }
  ASSERT_EQ(OMFCloseMedia(media), OM_ERR_NONE);
  *id = *uid;
  OMFFree(uid);
}

void Append(OMFFileHdl_t file, OMFSegObj_t sequence, OMFSegObj_t component) {
  ASSERT_EQ(OMFSequenceAppendCpnt(file, sequence, component), OM_ERR_NONE);
}

// Wraps a MonoAudioDissolve of length in a transition whose cut point is half the length, and
// appends it. TrackWithGapClipsAndCrossFade reads back kFade/2.
void Dissolve(OMFFileHdl_t file, OMFDefObj_t sound, std::int32_t length, OMFSegObj_t sequence) {
  OMFSegObj_t effect = nullptr;
  ASSERT_EQ(OMFNewMonoAudioDissolve(file, length, nullptr, nullptr, &effect), OM_ERR_NONE);
  OMFSegObj_t transition = nullptr;
  ASSERT_EQ(OMFNewTransition(file, sound, length, static_cast<std::uint32_t>(length * 0.5), effect,
                             &transition),
            OM_ERR_NONE);
  Append(file, sequence, transition);
}

// Builds the whole file: identification, composition, timecode track, both media, track 1 and
// track 3. Each helper's fatal failure stops only that helper; SetUp reports it.
void Build(const std::string& path, Built* built) {
  OMFProductInfo info{};
  std::snprintf(info.company, sizeof info.company, "%s", "Test Company");
  std::snprintf(info.platform, sizeof info.platform, "%s", "Linux");
  std::snprintf(info.product, sizeof info.product, "%s", "Exporter");
  std::snprintf(info.versionText, sizeof info.versionText, "%s", "1.2.3");
  info.major = 1;
  info.minor = 2;
  info.tertiary = 3;
  info.stage = 0x80;
  OMFSessionHdl_t session = nullptr;
  ASSERT_EQ(OMFBeginSession(&info, &session), OM_ERR_NONE);
  // A failed step still ends the session (and closes the file) on the way out.
  struct EndAtExit {
    OMFSessionHdl_t* session;
    ~EndAtExit() {
      if (*session != nullptr) OMFEndSession(*session);
    }
  } endAtExit{&session};
  OMFFileHdl_t file = nullptr;
  ASSERT_EQ(OMFOpenFile(session, SpecOf(path), &file), OM_ERR_NONE);
  OMFDefObj_t sound = nullptr;
  ASSERT_EQ(OMFSoundDatakindLookup(file, &sound), OM_ERR_NONE);
  OMFMobObj_t composition = nullptr;
  ASSERT_EQ(OMFNewCompositionMob(file, "Demo.omf", &composition), OM_ERR_NONE);
  // TimecodeSlot reads this back as start 108000, 30 FPS, flags 1, a slot rate of 30000/1001 and
  // length 0.
  ASSERT_EQ(OMFNewTimecodeTrack(file, &composition, 108000.0, 30, 1, 1), OM_ERR_NONE);

  // Different seeds, so the two media hold different bytes.
  built->samplesA = Pattern(kMediaA, 16, 1);
  built->samplesB = Pattern(kMediaB, 24, 2);
  WriteMedia(file, "Clip A", 16, built->samplesA, 48000, &built->masterA);
  WriteMedia(file, "Clip B", 24, built->samplesB, 7000, &built->masterB);

  // Track 1: gap, clip A, a cross-fade, clip B.
  OMFSegObj_t sequence = nullptr;
  ASSERT_EQ(OMFNewSequence(file, sound, &sequence), OM_ERR_NONE);
  OMFSlotObj_t slot = nullptr;
  ASSERT_EQ(OMFMobAppendNewTrack(file, &composition, kRate, sequence, 0, 1, "Audio 1", &slot),
            OM_ERR_NONE);
  OMFSegObj_t filler = nullptr;
  ASSERT_EQ(OMFNewFillerClip(file, sound, kGap, &filler), OM_ERR_NONE);
  Append(file, sequence, filler);
  OMFSegObj_t clip = nullptr;
  ASSERT_EQ(OMFNewSourceClip(file, sound, kClipAStart, kClipA, &built->masterA, &clip),
            OM_ERR_NONE);
  Append(file, sequence, clip);
  // The dissolve overlaps A and B, so the sequence is kFade shorter than the sum of its parts.
  Dissolve(file, sound, kFade, sequence);
  ASSERT_EQ(OMFNewSourceClip(file, sound, 0, kClipB, &built->masterB, &clip), OM_ERR_NONE);
  Append(file, sequence, clip);

  // Track 3 (track 2 disabled): clip A with pan keyframes and a constant level in a nested
  // scope, then a cross-fade into nothing with its trailing filler.
  ASSERT_EQ(OMFNewSequence(file, sound, &sequence), OM_ERR_NONE);
  ASSERT_EQ(OMFMobAppendNewTrack(file, &composition, kRate, sequence, 0, 3, "Audio 3", &slot),
            OM_ERR_NONE);
  ASSERT_EQ(OMFNewSourceClip(file, sound, 0, kNest, &built->masterA, &clip), OM_ERR_NONE);
  OMFSegObj_t nest = nullptr;
  // Slot 1 of the nest is the clip, and the reference (scope 0, slot 1) is read back under those
  // numbers in the nested test.
  ASSERT_EQ(OMFNestCreate(file, sound, kNest, &nest), OM_ERR_NONE);
  ASSERT_EQ(OMFNestAppend(file, nest, clip), OM_ERR_NONE);
  OMFSegObj_t reference = nullptr;
  ASSERT_EQ(OMFNestReferenceScopedItem(file, sound, kNest, 0, 1, &reference), OM_ERR_NONE);
  Keys keys{{{5.0, 0.5f, true}, {10.0, -1.0f, true}}};
  const OMFKeyframeSource source{true, keys.entries.data(), keys.entries.size(), Interpolate,
                                 &keys};
  // Keys at 5 and 10 within 0–20 with edge points give four points: 0→0.5, 5→0.5, 10→−1, 20→−1.
  // Their sample times are 0, 6000, 12000 and 24000 of 24000.
  OMFCollectKeyframePoints(source, 0.0f, 0.0, 20.0, true, false, &built->panPoints);
  OMFSegObj_t pan = nullptr;
  // The pan wraps the reference, and the level wraps the pan with a constant 0.5 and no points;
  // only the level is appended to the nest.
  ASSERT_EQ(OMFEffectCreateClipPanEffect(file, kNest, reference, 0.0f, built->panPoints.Points(),
                                         static_cast<std::int32_t>(built->panPoints.Count()), 0.0,
                                         20.0, &pan),
            OM_ERR_NONE);
  OMFSegObj_t level = nullptr;
  ASSERT_EQ(OMFEffectCreateClipLevelEffect(file, kNest, pan, 0.5f, nullptr, 0, 0.0, 20.0, &level),
            OM_ERR_NONE);
  ASSERT_EQ(OMFNestAppend(file, nest, level), OM_ERR_NONE);
  Append(file, sequence, nest);
  // This dissolve has no clip after it; the filler of the same length follows it.
  Dissolve(file, sound, kTailFade, sequence);
  ASSERT_EQ(OMFNewFillerClip(file, sound, kTailFade, &filler), OM_ERR_NONE);
  Append(file, sequence, filler);

  ASSERT_EQ(OMFCloseFile(file), OM_ERR_NONE);
  ASSERT_EQ(OMFEndSession(session), OM_ERR_NONE);
  // Disarms EndAtExit now that the session has ended.
  session = nullptr;
}

class OmfComposition : public ::testing::Test {
 protected:
  // Each test gets a fresh folder and a freshly built file. ASSERT_NO_FATAL_FAILURE turns a fatal
  // failure inside Build into a failed SetUp, so the test body is skipped.
  void SetUp() override {
    dir_ = ScratchDir();
    path_ = dir_ + "/Demo.omf";
    ASSERT_NO_FATAL_FAILURE(Build(path_, &built_));
  }
  std::string dir_;
  std::string path_;
  Built built_;
};

// Returns null for an index past the mob's slots; otherwise the segment of that slot.
omfObject_t SlotSegment(omfObject_t mob, std::size_t index) {
  const auto slots = RefsOf(mob, "OMFI:MOBJ:Slots");
  if (index >= slots.size()) return nullptr;
  return RefOf(slots[index], "OMFI:MSLT:Segment");
}

TEST_F(OmfComposition, HeaderIdentificationAndDefinitions) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t head = file.head();
  EXPECT_EQ(kv::omftoolkit::ClassOf(head), "HEAD");
  EXPECT_EQ(IntOf(head, "OMFI:HEAD:ByteOrder"), 0x4D4D);
  std::string type;
  std::vector<unsigned char> version;
  ASSERT_EQ(kv::omftoolkit::Bytes(head, "OMFI:HEAD:Version", &type, &version), OM_ERR_NONE);
  EXPECT_EQ(type, "omfi:VersionType");
  EXPECT_EQ(version, (std::vector<unsigned char>{2, 0}));

  const auto idents = RefsOf(head, "OMFI:HEAD:IdentificationList");
  ASSERT_EQ(idents.size(), 1u);
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:CompanyName"), "Test Company");
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:ProductName"), "Exporter");
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:ProductVersionString"), "1.2.3");
  EXPECT_EQ(StringOf(idents[0], "OMFI:IDNT:Platform"), "Linux");
  EXPECT_EQ(IntOf(idents[0], "OMFI:IDNT:ProductID"), -1);
  std::vector<unsigned char> product;
  ASSERT_EQ(kv::omftoolkit::Bytes(idents[0], "OMFI:IDNT:ProductVersion", &type, &product),
            OM_ERR_NONE);
  // major, minor, tertiary, patch level 0, release type 1 (stage 0x80: released)
  EXPECT_EQ(product, (std::vector<unsigned char>{0, 1, 0, 2, 0, 3, 0, 0, 0, 1}));

  // One definition per kind and effect, however often it is used.
  std::vector<std::string> names;
  // Definitions are listed once each, even though the dissolve and the rational data kind are used
  // several times.
  for (omfObject_t def : RefsOf(head, "OMFI:HEAD:DefinitionObjects")) {
    const std::string cls = kv::omftoolkit::ClassOf(def);
    names.push_back(cls + " " +
                    StringOf(def, cls == "DDEF" ? "OMFI:DDEF:DataKindID" : "OMFI:EDEF:EffectID"));
  }
  // Sorting makes the check independent of the order in which the definitions were written.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "DDEF omfi:data:Rational", "DDEF omfi:data:Sound", "DDEF omfi:data:Timecode",
                       "EDEF omfi:effect:MonoAudioDissolve", "EDEF omfi:effect:MonoAudioGain",
                       "EDEF omfi:effect:MonoAudioPan"}));
}

// A reader that knows only the container file format finds the header on TOC object 1 and
// each clip's media in one piece.
TEST_F(OmfComposition, HeaderOnObject1AndMediaInOneSegmentForAReaderOfTheFormat) {
  ExpectHeaderOnObject1(path_);
  // 2 is the number of media written by Build.
  ExpectMediaInOneSegment(path_, 2);
}

TEST_F(OmfComposition, MobsAndPrimaryMobs) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto mobs = RefsOf(file.head(), "OMFI:HEAD:Mobs");
  // The composition comes first, then a master mob and a source mob for each media in the order
  // written.
  EXPECT_EQ(Classes(mobs), "CMOB MMOB SMOB MMOB SMOB");
  EXPECT_EQ(StringOf(mobs[0], "OMFI:MOBJ:Name"), "Demo.omf");
  EXPECT_EQ(StringOf(mobs[1], "OMFI:MOBJ:Name"), "Clip A");
  EXPECT_EQ(StringOf(mobs[2], "OMFI:MOBJ:Name"), "Clip A");
  EXPECT_EQ(StringOf(mobs[3], "OMFI:MOBJ:Name"), "Clip B");
  EXPECT_TRUE(SameUID(UIDOf(mobs[1], "OMFI:MOBJ:MobID"), built_.masterA));
  EXPECT_TRUE(SameUID(UIDOf(mobs[3], "OMFI:MOBJ:MobID"), built_.masterB));
  // The composition is primary once, though it was made primary twice; so are the masters.
  EXPECT_EQ(Classes(RefsOf(file.head(), "OMFI:HEAD:PrimaryMobs")), "CMOB MMOB MMOB");
}

TEST_F(OmfComposition, TimecodeSlot) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = RefsOf(file.head(), "OMFI:HEAD:Mobs").at(0);
  const auto slots = RefsOf(composition, "OMFI:MOBJ:Slots");
  ASSERT_EQ(slots.size(), 3u);
  // Slot 0 is the timecode track: rate 30000/1001 and no track description.
  const omfRational_t rate = RationalOf(slots[0], "OMFI:MSLT:EditRate");
  EXPECT_EQ(rate.numerator, 30000);
  EXPECT_EQ(rate.denominator, 1001);
  omfObject_t none = nullptr;
  EXPECT_EQ(kv::omftoolkit::Ref(slots[0], "OMFI:MSLT:TrackDesc", &none), OM_ERR_PROP_NOT_PRESENT);
  omfObject_t timecode = RefOf(slots[0], "OMFI:MSLT:Segment");
  EXPECT_EQ(kv::omftoolkit::ClassOf(timecode), "TCCP");
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:StartTC"), 108000);
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:FPS"), 30);
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:Flags"), 1);
  EXPECT_EQ(IntOf(timecode, "OMFI:CPNT:Length"), 0);
  EXPECT_EQ(StringOf(RefOf(timecode, "OMFI:CPNT:DataKind"), "OMFI:DDEF:DataKindID"),
            "omfi:data:Timecode");
}

TEST_F(OmfComposition, TrackWithGapClipsAndCrossFade) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = RefsOf(file.head(), "OMFI:HEAD:Mobs").at(0);
  // Slot 1 is track 1, since slot 0 holds the timecode.
  omfObject_t slot = RefsOf(composition, "OMFI:MOBJ:Slots").at(1);
  const omfRational_t rate = RationalOf(slot, "OMFI:MSLT:EditRate");
  EXPECT_EQ(rate.numerator, kRate);
  EXPECT_EQ(rate.denominator, 1);
  omfObject_t track = RefOf(slot, "OMFI:MSLT:TrackDesc");
  EXPECT_EQ(IntOf(track, "OMFI:TRKD:TrackID"), 1);
  EXPECT_EQ(IntOf(track, "OMFI:TRKD:Origin"), 0);
  EXPECT_EQ(StringOf(track, "OMFI:TRKD:TrackName"), "Audio 1");

  omfObject_t sequence = RefOf(slot, "OMFI:MSLT:Segment");
  EXPECT_EQ(kv::omftoolkit::ClassOf(sequence), "SEQU");
  // The transition overlaps the clips it joins.
  EXPECT_EQ(IntOf(sequence, "OMFI:CPNT:Length"), kGap + kClipA - kFade + kClipB);
  const auto parts = RefsOf(sequence, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(parts), "FILL SCLP TRAN SCLP");
  // Each component keeps its full length, the transition included, even though it overlaps its
  // neighbours.
  const std::vector<std::int64_t> lengths = {kGap, kClipA, kFade, kClipB};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(IntOf(parts[i], "OMFI:CPNT:Length"), lengths[i]) << i;
    EXPECT_EQ(StringOf(RefOf(parts[i], "OMFI:CPNT:DataKind"), "OMFI:DDEF:DataKindID"),
              "omfi:data:Sound");
  }
  EXPECT_TRUE(SameUID(UIDOf(parts[1], "OMFI:SCLP:SourceID"), built_.masterA));
  // The clip refers to track 1 of the master mob, the only slot that
  // MasterAndFileMobsDescribeTheMedia finds there.
  EXPECT_EQ(IntOf(parts[1], "OMFI:SCLP:SourceTrackID"), 1);
  EXPECT_EQ(IntOf(parts[1], "OMFI:SCLP:StartTime"), kClipAStart);
  EXPECT_TRUE(SameUID(UIDOf(parts[3], "OMFI:SCLP:SourceID"), built_.masterB));

  omfObject_t transition = parts[2];
  EXPECT_EQ(IntOf(transition, "OMFI:TRAN:CutPoint"), kFade / 2);
  omfObject_t effect = RefOf(transition, "OMFI:TRAN:Effect");
  EXPECT_EQ(kv::omftoolkit::ClassOf(effect), "EFFE");
  EXPECT_EQ(IntOf(effect, "OMFI:CPNT:Length"), kFade);
  omfObject_t definition = RefOf(effect, "OMFI:EFFE:EffectKind");
  EXPECT_EQ(StringOf(definition, "OMFI:EDEF:EffectID"), "omfi:effect:MonoAudioDissolve");
  EXPECT_EQ(StringOf(definition, "OMFI:EDEF:EffectName"), "Simple Mono Audio Dissolve");
  EXPECT_EQ(StringOf(definition, "OMFI:EDEF:EffectDescription"),
            "Combines two mono audio streams using simple linear interpolation");
  EXPECT_EQ(IntOf(definition, "OMFI:EDEF:Bypass"), -1);
  EXPECT_EQ(IntOf(definition, "OMFI:EDEF:IsTimeWarp"), 0);
  const auto effectSlots = RefsOf(effect, "OMFI:EFFE:EffectSlots");
  ASSERT_EQ(effectSlots.size(), 1u);
  EXPECT_EQ(IntOf(effectSlots[0], "OMFI:ESLT:ArgID"), -3);
  // The dissolve's only argument, −3, is a varying control with two points, 0/1→0/1 and 1/1→1/1: a
  // ramp from 0 to 1 over the effect.
  omfObject_t levelControl = EffectArgument(effect, -3);
  EXPECT_EQ(kv::omftoolkit::ClassOf(levelControl), "VVAL");
  EXPECT_EQ(IntOf(levelControl, "OMFI:VVAL:Interpolation"), 2);
  const auto points = RefsOf(levelControl, "OMFI:VVAL:PointList");
  ASSERT_EQ(points.size(), 2u);
  const omfRational_t t0 = RationalOf(points[0], "OMFI:CTLP:Time");
  const omfRational_t v0 = ValueRational(points[0], "OMFI:CTLP:Value");
  const omfRational_t t1 = RationalOf(points[1], "OMFI:CTLP:Time");
  const omfRational_t v1 = ValueRational(points[1], "OMFI:CTLP:Value");
  EXPECT_EQ(std::vector<std::int32_t>({t0.numerator, t0.denominator, v0.numerator, v0.denominator}),
            std::vector<std::int32_t>({0, 1, 0, 1}));
  EXPECT_EQ(std::vector<std::int32_t>({t1.numerator, t1.denominator, v1.numerator, v1.denominator}),
            std::vector<std::int32_t>({1, 1, 1, 1}));
  EXPECT_EQ(IntOf(points[0], "OMFI:CTLP:EditHint"), 1);
  EXPECT_EQ(StringOf(RefOf(points[0], "OMFI:CTLP:DataKind"), "OMFI:DDEF:DataKindID"),
            "omfi:data:Rational");
}

TEST_F(OmfComposition, NestedScopeWithPanAndLevelEffects) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = RefsOf(file.head(), "OMFI:HEAD:Mobs").at(0);
  // Slot 2 holds track 3; no track 2 was built.
  omfObject_t slot = RefsOf(composition, "OMFI:MOBJ:Slots").at(2);
  EXPECT_EQ(IntOf(RefOf(slot, "OMFI:MSLT:TrackDesc"), "OMFI:TRKD:TrackID"), 3);
  omfObject_t sequence = RefOf(slot, "OMFI:MSLT:Segment");
  const auto parts = RefsOf(sequence, "OMFI:SEQU:Components");
  ASSERT_EQ(Classes(parts), "NEST TRAN FILL");
  // Nest 24000, plus the 4800 filler, minus the 4800 dissolve overlap: 24000.
  EXPECT_EQ(IntOf(sequence, "OMFI:CPNT:Length"), kNest);

  omfObject_t nest = parts[0];
  EXPECT_EQ(IntOf(nest, "OMFI:CPNT:Length"), kNest);
  const auto nestSlots = RefsOf(nest, "OMFI:NEST:Slots");
  ASSERT_EQ(Classes(nestSlots), "SCLP EFFE");
  EXPECT_TRUE(SameUID(UIDOf(nestSlots[0], "OMFI:SCLP:SourceID"), built_.masterA));

  omfObject_t level = nestSlots[1];
  EXPECT_EQ(StringOf(RefOf(level, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
            "omfi:effect:MonoAudioGain");
  omfObject_t levelControl = EffectArgument(level, 1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(levelControl), "CVAL");
  const omfRational_t half = ValueRational(levelControl, "OMFI:CVAL:Value");
  // Level 0.5 is 0.5·2^29.
  EXPECT_EQ(half.numerator, 268435456);
  EXPECT_EQ(half.denominator, 536870912);

  omfObject_t pan = EffectArgument(level, -1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(pan), "EFFE");
  EXPECT_EQ(StringOf(RefOf(pan, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
            "omfi:effect:MonoAudioPan");
  // The pan's input is the scope reference, not the clip itself.
  omfObject_t reference = EffectArgument(pan, -1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(reference), "SREF");
  EXPECT_EQ(IntOf(reference, "OMFI:SREF:RelativeScope"), 0);
  EXPECT_EQ(IntOf(reference, "OMFI:SREF:RelativeSlot"), 1);
  EXPECT_EQ(IntOf(reference, "OMFI:CPNT:Length"), kNest);

  // Keys at 5 and 10 frames of a clip running from 0 to 20: interpolated points at 0 and 20.
  omfObject_t panControl = EffectArgument(pan, 1);
  ASSERT_EQ(kv::omftoolkit::ClassOf(panControl), "VVAL");
  const auto points = RefsOf(panControl, "OMFI:VVAL:PointList");
  // Built's list is checked too, so that the index-by-index comparison below stays in range.
  ASSERT_EQ(points.size(), 4u);
  ASSERT_EQ(built_.panPoints.Count(), 4u);
  const std::vector<std::int32_t> times = {0, 6000, 12000, kNest};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const omfRational_t time = RationalOf(points[i], "OMFI:CTLP:Time");
    EXPECT_EQ(time.numerator, times[i]) << i;
    EXPECT_EQ(time.denominator, kNest) << i;
    const omfRational_t value = ValueRational(points[i], "OMFI:CTLP:Value");
    EXPECT_EQ(value.numerator, PanToRational(built_.panPoints[i].value).numerator) << i;
    EXPECT_EQ(value.denominator, 536870912);
  }
  // The keys themselves: 0.5 is three quarters right, -1 full left.
  EXPECT_EQ(ValueRational(points[1], "OMFI:CTLP:Value").numerator, 402653184);
  EXPECT_EQ(ValueRational(points[2], "OMFI:CTLP:Value").numerator, 0);
}

TEST_F(OmfComposition, MasterAndFileMobsDescribeTheMedia) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  struct Expect {
    const char* name;
    omfUID_t master;
    std::int64_t samples;
    int bits;
  };
  const Expect expected[] = {{"Clip A", built_.masterA, kMediaA, 16},
                             {"Clip B", built_.masterB, kMediaB, 24}};
  const auto mediaData = RefsOf(file.head(), "OMFI:HEAD:MediaData");
  ASSERT_EQ(Classes(mediaData), "AIFC AIFC");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    omfObject_t master = nullptr;
    // Each master is found by the UID returned when its media was written.
    ASSERT_EQ(kv::omftoolkit::FindMob(file.file(), expected[i].master, &master), OM_ERR_NONE);
    EXPECT_EQ(kv::omftoolkit::ClassOf(master), "MMOB");
    const auto masterSlots = RefsOf(master, "OMFI:MOBJ:Slots");
    ASSERT_EQ(masterSlots.size(), 1u);
    EXPECT_EQ(IntOf(RefOf(masterSlots[0], "OMFI:MSLT:TrackDesc"), "OMFI:TRKD:TrackID"), 1);
    EXPECT_EQ(RationalOf(masterSlots[0], "OMFI:MSLT:EditRate").numerator, kRate);
    omfObject_t masterClip = RefOf(masterSlots[0], "OMFI:MSLT:Segment");
    EXPECT_EQ(IntOf(masterClip, "OMFI:CPNT:Length"), expected[i].samples);
    EXPECT_EQ(IntOf(masterClip, "OMFI:SCLP:SourceTrackID"), 1);

    omfObject_t fileMob = nullptr;
    ASSERT_EQ(
        kv::omftoolkit::FindMob(file.file(), UIDOf(masterClip, "OMFI:SCLP:SourceID"), &fileMob),
        OM_ERR_NONE);
    EXPECT_EQ(kv::omftoolkit::ClassOf(fileMob), "SMOB");
    omfObject_t fileClip = SlotSegment(fileMob, 0);
    EXPECT_EQ(IntOf(fileClip, "OMFI:CPNT:Length"), expected[i].samples);
    EXPECT_TRUE(SameUID(UIDOf(fileClip, "OMFI:SCLP:SourceID"), omfUID_t{0, 0, 0}));
    omfObject_t descriptor = RefOf(fileMob, "OMFI:SMOB:MediaDescription");
    EXPECT_EQ(kv::omftoolkit::ClassOf(descriptor), "AIFD");
    EXPECT_EQ(IntOf(descriptor, "OMFI:MDFL:IsOMFI"), 1);
    EXPECT_EQ(IntOf(descriptor, "OMFI:MDFL:Length"), expected[i].samples);
    const omfRational_t rate = RationalOf(descriptor, "OMFI:MDFL:SampleRate");
    EXPECT_EQ(rate.numerator, kRate);
    EXPECT_EQ(rate.denominator, 1);
    std::string type;
    std::vector<unsigned char> summary;
    ASSERT_EQ(kv::omftoolkit::Bytes(descriptor, "OMFI:AIFD:Summary", &type, &summary), OM_ERR_NONE);
    // The summary is a 70-byte AIFC header; the checks read fixed offsets in it.
    ASSERT_EQ(summary.size(), 70u);
    EXPECT_EQ(std::string(summary.begin(), summary.begin() + 4), "FORM");
    EXPECT_EQ(std::string(summary.begin() + 8, summary.begin() + 12), "AIFC");
    // COMM: one channel, the sample frames, the sample size
    EXPECT_EQ(summary[33], 1);
    // The sample frame count is stored as a big-endian 32-bit value; for clip B it must read
    // 30001.
    EXPECT_EQ((summary[34] << 24) | (summary[35] << 16) | (summary[36] << 8) | summary[37],
              expected[i].samples);
    EXPECT_EQ(summary[39], expected[i].bits);

    // The media data objects follow the order of writing, so entry i belongs to the file mob of
    // media i.
    EXPECT_TRUE(SameUID(UIDOf(mediaData[i], "OMFI:MDAT:MobID"), UIDOf(fileMob, "OMFI:MOBJ:MobID")));
  }
}

// Extracts each AIFC media to a file, checks its type, rate, channels, sample count and bits with
// soxi, then converts it to raw signed big-endian samples and compares them with Pattern's bytes.
TEST_F(OmfComposition, ExtractedMediaReadBySox) {
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto mediaData = RefsOf(file.head(), "OMFI:HEAD:MediaData");
  ASSERT_EQ(mediaData.size(), 2u);
  const std::vector<unsigned char>* samples[] = {&built_.samplesA, &built_.samplesB};
  const int bits[] = {16, 24};
  const std::int64_t counts[] = {kMediaA, kMediaB};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string aifc = dir_ + "/media" + std::to_string(i) + ".aifc";
    std::uint64_t bytes = 0;
    ASSERT_EQ(kv::omftoolkit::ExtractValue(mediaData[i], "OMFI:AIFC:AudioData", aifc, &bytes),
              OM_ERR_NONE);
    int status = 0;
    std::string info;
    for (const char* option : {"-t", "-r", "-c", "-s", "-b"}) {
      // tr joins soxi's output into one space-separated line, so the five answers build the single
      // string checked below.
      info += RunCommand(std::string("soxi ") + option + " '" + aifc + "' | tr '\\n' ' '", &status);
      // Checked after each option, so a failing soxi call stops the test with the output gathered
      // so far.
      ASSERT_EQ(status, 0) << info;
    }
    EXPECT_EQ(info,
              "aifc 48000 1 " + std::to_string(counts[i]) + " " + std::to_string(bits[i]) + " ");
    const std::string raw = aifc + ".raw";
    RunCommand(
        "sox '" + aifc + "' -t raw -e signed -b " + std::to_string(bits[i]) + " -B '" + raw + "'",
        &status);
    ASSERT_EQ(status, 0);
    // Clip B holds 30001 24-bit samples, 90003 bytes, so the raw output must match exactly, with
    // no pad byte.
    EXPECT_TRUE(ReadAll(raw) == *samples[i]) << "samples differ in media " << i;
  }
}

}  // namespace
