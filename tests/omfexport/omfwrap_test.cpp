// The wrapper layer's fixed arguments and conversions: error texts, identification, timecode
// tracks, the sound data kind lookup, identifiers and the simple-track calls.
#include "omfexport/omfwrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/omfexport/omf_fixture.h"
#include "tests/support/case_names.h"

namespace {

using namespace omf_test;

// A session and a new file; ended (closing the file) when the test leaves early.
class Writer {
 public:
  // Each step runs only if every earlier one succeeded, so error_ keeps the first failing call's
  // code and later handles stay null; the file therefore gets the sound data kind looked up and
  // one composition mob named "Comp" before any test uses it.
  explicit Writer(const std::string& path, const OMFProductInfo* info = nullptr) {
    error_ = OMFBeginSession(info, &session_);
    if (error_ == OM_ERR_NONE) error_ = OMFOpenFile(session_, SpecOf(path), &file_);
    if (error_ == OM_ERR_NONE) error_ = OMFSoundDatakindLookup(file_, &sound_);
    if (error_ == OM_ERR_NONE) error_ = OMFNewCompositionMob(file_, "Comp", &mob_);
  }
  // Runs OMFEndSession only when Finish has not already ended the session, because Finish nulls
  // session_; this keeps the session from being ended twice.
  ~Writer() {
    if (session_ != nullptr) OMFEndSession(session_);
  }
  // Closes the file before ending the session and reports the close's error first. For example, a
  // failing close with a successful end returns the close's code; a clean close returns whatever
  // ending the session gave.
  omfErr_t Finish() {
    omfErr_t error = OMFCloseFile(file_);
    const omfErr_t ended = OMFEndSession(session_);
    session_ = nullptr;
    return error != OM_ERR_NONE ? error : ended;
  }
  omfErr_t error() const { return error_; }
  OMFFileHdl_t file() const { return file_; }
  OMFDefObj_t sound() const { return sound_; }
  // Returns the mob's address because OMFNewTimecodeTrack and OMFMobAppendNewTrack take the mob by
  // pointer; OMFSimpleAudioTrackNew takes it by value through *mob().
  OMFMobObj_t* mob() { return &mob_; }

 private:
  OMFSessionHdl_t session_ = nullptr;
  OMFFileHdl_t file_ = nullptr;
  OMFDefObj_t sound_ = nullptr;
  OMFMobObj_t mob_ = nullptr;
  omfErr_t error_ = OM_ERR_NONE;
};

// ---------------------------------------------------------------------------------------------
// Error texts
// ---------------------------------------------------------------------------------------------

struct ErrorStringCase {
  const char* name;
  omfErr_t code;
  // The byte count handed to OMFGetErrorString, room for the terminating NUL included.
  std::int32_t size;
  const char* expected;
};

// Expected texts hold at most size − 1 characters. With 15 bytes, the 13-character prefix plus the
// line end fills 14. With 10 bytes, only "***ERROR:" fits and no line end is added. One byte
// leaves just the NUL.
const ErrorStringCase kErrorStringCases[] = {
    {"Roomy", OM_ERR_BADOPEN, 512, "***ERROR: 5: Cannot create or open the file\n"},
    // 16 bytes: at most 15 characters; the toolkit text is cut, the line end kept.
    {"Sixteen", OM_ERR_BADOPEN, 16, "***ERROR: 5: C\n"},
    {"JustThePrefix", OM_ERR_BADOPEN, 15, "***ERROR: 5: \n"},
    {"PrefixCut", OM_ERR_BADOPEN, 10, "***ERROR:"},
    {"OneByte", OM_ERR_BADOPEN, 1, ""},
    {"UnknownCode", 999, 512, "***ERROR: 999: Unknown error\n"},
    {"NegativeCode", -1, 512, "***ERROR: -1: Unknown error\n"},
};

class OmfErrorString : public ::testing::TestWithParam<ErrorStringCase> {};

TEST_P(OmfErrorString, FitsItsBuffer) {
  const ErrorStringCase& c = GetParam();
  // Eight guard bytes of '#' past the declared size expose any write beyond the buffer.
  std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, '#');
  const std::int32_t length = OMFGetErrorString(c.code, buffer.data(), c.size);
  EXPECT_STREQ(buffer.data(), c.expected);
  EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(c.expected)));
  // The returned length counts characters without the NUL, so it stays below the buffer size.
  EXPECT_LT(length, c.size);
  for (std::size_t i = static_cast<std::size_t>(c.size); i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], '#') << "written past the buffer at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfErrorString, ::testing::ValuesIn(kErrorStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OmfErrorTexts, EveryCodeHasItsOwnText) {
  std::set<std::string> texts;
  // Every code from 0 through kOmfLastError must have a known text, and no text may repeat; the
  // set's insert reports a duplicate.
  for (omfErr_t code = 0; code <= kOmfLastError; ++code) {
    const std::string text = omfsGetErrorString(code);
    EXPECT_NE(text, "Unknown error") << code;
    EXPECT_TRUE(texts.insert(text).second) << "code " << code << " repeats \"" << text << "\"";
  }
  // The first code past the table falls back to the generic text.
  EXPECT_STREQ(omfsGetErrorString(kOmfLastError + 1), "Unknown error");
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(OMFGetErrorString(OM_ERR_NONE, buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(OMFGetErrorString(OM_ERR_NONE, nullptr, 16), 0);
}

// ---------------------------------------------------------------------------------------------
// Identification
// ---------------------------------------------------------------------------------------------

struct StageCase {
  std::uint16_t stage;
  std::uint8_t releaseType;
};

// Stage values paired with the release type expected in the last version byte. 0x20 and 0x40 both
// give 5, 0x60 gives 4 and 0x80 gives 1. Stages not in that set, such as 0x00 and 0x10, give 0.
const StageCase kStageCases[] = {{0x20, 5}, {0x40, 5}, {0x60, 4}, {0x80, 1}, {0x00, 0}, {0x10, 0}};

class OmfIdentification : public ::testing::TestWithParam<StageCase> {};

TEST_P(OmfIdentification, ReleaseTypeFromStage) {
  const std::string path = ScratchDir() + "/ident.omf";
  OMFProductInfo info{};
  // Full fields without a terminating NUL are read to their end.
  std::memset(info.company, 'C', sizeof info.company);
  // Copies eight bytes, so the product name carries its own NUL, unlike the company.
  std::memcpy(info.product, "Product", 8);
  info.major = 7;
  info.minor = 1;
  info.tertiary = 2;
  info.stage = GetParam().stage;
  {
    Writer writer(path, &info);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  omfObject_t ident = RefsOf(back.head(), "OMFI:HEAD:IdentificationList").at(0);
  // The company field was filled to all 32 bytes with no NUL, and it reads back as exactly 32
  // characters.
  EXPECT_EQ(StringOf(ident, "OMFI:IDNT:CompanyName"), std::string(32, 'C'));
  EXPECT_EQ(StringOf(ident, "OMFI:IDNT:ProductName"), "Product");
  std::string type;
  std::vector<unsigned char> version;
  ASSERT_EQ(kv::omftoolkit::Bytes(ident, "OMFI:IDNT:ProductVersion", &type, &version), OM_ERR_NONE);
  // Ten bytes as five two-byte values, high byte first: major, minor, tertiary, a zero, then the
  // release type derived from the stage.
  EXPECT_EQ(version,
            (std::vector<unsigned char>{0, 7, 0, 1, 0, 2, 0, 0, 0, GetParam().releaseType}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfIdentification, ::testing::ValuesIn(kStageCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.stage, info.param.releaseType);
                         });

// ---------------------------------------------------------------------------------------------
// Timecode tracks
// ---------------------------------------------------------------------------------------------

struct TimecodeCase {
  const char* name;
  double start;
  std::int32_t fps;
  std::uint8_t ntsc;
  std::uint8_t drop;
  std::int64_t startFrame;
  std::int32_t rateNumerator;
  std::int32_t rateDenominator;
};

// Start is truncated to a whole frame: 12.9 gives 12. Negative and NaN starts give 0, and 1e12
// clamps to 4294967295, the largest 32-bit unsigned value. An NTSC rate is 30000/1001; otherwise
// the rate is fps/1.
const TimecodeCase kTimecodeCases[] = {
    {"NTSCThirty", 1800.0, 30, 1, 1, 1800, 30000, 1001},
    {"NegativeStartIsZero", -5.0, 30, 1, 0, 0, 30000, 1001},
    {"FractionDropped", 12.9, 24, 0, 0, 12, 24, 1},
    {"HugeStartClamps", 1e12, 25, 0, 0, 4294967295LL, 25, 1},
    {"NaNStartIsZero", std::numeric_limits<double>::quiet_NaN(), 25, 0, 0, 0, 25, 1},
    {"DropFlagAnyNonZero", 0.0, 30, 1, 7, 0, 30000, 1001},
};

class OmfTimecode : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(OmfTimecode, SlotAndSegment) {
  const TimecodeCase& c = GetParam();
  const std::string path = ScratchDir() + "/tc.omf";
  {
    Writer writer(path);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    ASSERT_EQ(OMFNewTimecodeTrack(writer.file(), writer.mob(), c.start, c.fps, c.ntsc, c.drop),
              OM_ERR_NONE);
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  // The Writer makes one mob, and the timecode track is its first slot.
  omfObject_t slot = RefsOf(RefsOf(back.head(), "OMFI:HEAD:Mobs").at(0), "OMFI:MOBJ:Slots").at(0);
  const omfRational_t rate = RationalOf(slot, "OMFI:MSLT:EditRate");
  EXPECT_EQ(rate.numerator, c.rateNumerator);
  EXPECT_EQ(rate.denominator, c.rateDenominator);
  omfObject_t timecode = RefOf(slot, "OMFI:MSLT:Segment");
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:StartTC"), c.startFrame);
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:FPS"), c.fps);
  // Any nonzero drop argument is stored as Flags 1; for example, drop 7 still reads back as 1.
  EXPECT_EQ(IntOf(timecode, "OMFI:TCCP:Flags"), c.drop != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfTimecode, ::testing::ValuesIn(kTimecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Data kinds and identifiers
// ---------------------------------------------------------------------------------------------

TEST(OmfSoundKind, NotFoundIsAnError) {
  const std::string dir = ScratchDir();
  const std::string withSound = dir + "/sound.omf";
  const std::string withoutSound = dir + "/nosound.omf";
  {
    // The Writer's constructor already ran the sound lookup on this file, and the read-back below
    // finds the kind there.
    Writer writer(withSound);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  {
    // A file whose only data kind is the timecode's.
    OMFSessionHdl_t session = nullptr;
    ASSERT_EQ(OMFBeginSession(nullptr, &session), OM_ERR_NONE);
    OMFFileHdl_t file = nullptr;
    ASSERT_EQ(OMFOpenFile(session, SpecOf(withoutSound), &file), OM_ERR_NONE);
    OMFMobObj_t mob = nullptr;
    ASSERT_EQ(OMFNewCompositionMob(file, "Comp", &mob), OM_ERR_NONE);
    ASSERT_EQ(OMFNewTimecodeTrack(file, &mob, 0, 25, 0, 0), OM_ERR_NONE);
    ASSERT_EQ(OMFCloseFile(file), OM_ERR_NONE);
    ASSERT_EQ(OMFEndSession(session), OM_ERR_NONE);
  }
  {
    ReadBack back(withSound);
    ASSERT_EQ(back.error(), OM_ERR_NONE);
    OMFDefObj_t kind = nullptr;
    EXPECT_EQ(OMFSoundDatakindLookup(back.file(), &kind), OM_ERR_NONE);
    EXPECT_NE(kind, nullptr);
  }
  ReadBack back(withoutSound);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  OMFDefObj_t kind = nullptr;
  // Where the kind is absent, the wrapper turns "not found" into OM_ERR_INVALID_DATAKIND and
  // leaves the output null.
  EXPECT_EQ(OMFSoundDatakindLookup(back.file(), &kind), OM_ERR_INVALID_DATAKIND);
  EXPECT_EQ(kind, nullptr);
  // The toolkit's own lookup still says "not found" without an error.
  omfErr_t error = 99;
  EXPECT_FALSE(omfiDatakindLookup(back.file(), kOmfSoundKind, &kind, &error));
  EXPECT_EQ(error, OM_ERR_NONE);
  EXPECT_TRUE(omfiDatakindLookup(back.file(), kOmfTimecodeKind, &kind, &error));
}

// OMFNewUID returns 0 with an all-zero identifier that the caller releases with OMFFree; a null
// output pointer returns -1.
TEST(OmfUID, NewIdentifierIsZeroedAndFreed) {
  OMFUID_t uid = nullptr;
  ASSERT_EQ(OMFNewUID(&uid), 0);
  ASSERT_NE(uid, nullptr);
  EXPECT_TRUE(SameUID(*uid, omfUID_t{0, 0, 0}));
  OMFFree(uid);
  EXPECT_EQ(OMFNewUID(nullptr), -1);
}

TEST(OmfUID, MediaIdentifiersDifferAndReferToTheirMasters) {
  const std::string path = ScratchDir() + "/ids.omf";
  omfUID_t ids[2]{};
  {
    Writer writer(path);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    for (omfUID_t& id : ids) {
      OMFUID_t uid = nullptr;
      ASSERT_EQ(OMFNewUID(&uid), 0);
      OMFMediaHdl_t media = nullptr;
      // OMFOpenAudioMedia fills the caller's identifier, which is copied out before the identifier
      // is freed.
      ASSERT_EQ(OMFOpenAudioMedia(writer.file(), "m", 44100, 16, &media, uid), OM_ERR_NONE);
      ASSERT_EQ(OMFCloseMedia(media), OM_ERR_NONE);
      id = *uid;
      OMFFree(uid);
    }
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  EXPECT_FALSE(SameUID(ids[0], ids[1]));
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  for (const omfUID_t& id : ids) {
    omfObject_t mob = nullptr;
    // Each identifier must find a mob of class MMOB in the read-back file.
    ASSERT_EQ(kv::omftoolkit::FindMob(back.file(), id, &mob), OM_ERR_NONE);
    EXPECT_EQ(kv::omftoolkit::ClassOf(mob), "MMOB");
  }
}

// ---------------------------------------------------------------------------------------------
// Simple tracks and fades
// ---------------------------------------------------------------------------------------------

TEST(OmfSimpleTrack, FillerDissolveAndClip) {
  const std::string path = ScratchDir() + "/simple.omf";
  {
    Writer writer(path);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    OMFUID_t uid = nullptr;
    ASSERT_EQ(OMFNewUID(&uid), 0);
    // A distinctive minor value lets the read-back confirm that the clip kept this identifier.
    uid->minor = 77;
    OMFSimpleTrack_t track = nullptr;
    // Track ID 2 and an edit rate of 44100, both checked on the slot after reading back.
    ASSERT_EQ(OMFSimpleAudioTrackNew(writer.file(), *writer.mob(), 2, "Simple", 44100, &track),
              OM_ERR_NONE);
    EXPECT_EQ(OMFSimpleAppendFiller(track, 1000), OM_ERR_NONE);
    // The dissolve overlaps its neighbours, so the sequence length is 1000 + 2000 − 500 = 2500,
    // and its cut point is half its length, 250.
    EXPECT_EQ(OMFSimpleAppendMonoAudioDissolve(track, 500), OM_ERR_NONE);
    EXPECT_EQ(OMFSimpleAppendSourceClip(track, 20, 2000, uid), OM_ERR_NONE);
    EXPECT_EQ(OMFSimpleTrackClose(track), OM_ERR_NONE);
    // After OMFSimpleTrackClose, the same handle refuses further appends with OM_ERR_NULLOBJECT.
    EXPECT_EQ(OMFSimpleAppendFiller(track, 10), OM_ERR_NULLOBJECT);  // closed
    OMFFree(uid);
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  omfObject_t slot = RefsOf(RefsOf(back.head(), "OMFI:HEAD:Mobs").at(0), "OMFI:MOBJ:Slots").at(0);
  EXPECT_EQ(IntOf(RefOf(slot, "OMFI:MSLT:TrackDesc"), "OMFI:TRKD:TrackID"), 2);
  EXPECT_EQ(RationalOf(slot, "OMFI:MSLT:EditRate").numerator, 44100);
  omfObject_t sequence = RefOf(slot, "OMFI:MSLT:Segment");
  const auto parts = RefsOf(sequence, "OMFI:SEQU:Components");
  EXPECT_EQ(Classes(parts), "FILL TRAN SCLP");
  EXPECT_EQ(IntOf(sequence, "OMFI:CPNT:Length"), 2500);
  EXPECT_EQ(IntOf(parts[1], "OMFI:TRAN:CutPoint"), 250);
  EXPECT_EQ(IntOf(parts[2], "OMFI:SCLP:StartTime"), 20);
  EXPECT_EQ(UIDOf(parts[2], "OMFI:SCLP:SourceID").minor, 77u);
}

TEST(OmfFade, BothFadesOfTypeOne) {
  const std::string path = ScratchDir() + "/fade.omf";
  {
    Writer writer(path);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    omfUID_t source{};
    OMFSegObj_t clip = nullptr;
    // A 100-unit sound clip whose source identifier is all zero.
    ASSERT_EQ(OMFNewSourceClip(writer.file(), writer.sound(), 0, 100, &source, &clip), OM_ERR_NONE);
    // Fade-in 10 and fade-out 20; both read back with fade type 1, though no type is passed here.
    ASSERT_EQ(OMFSourceClipSetFade(writer.file(), clip, 10, 20), OM_ERR_NONE);
    OMFSlotObj_t slot = nullptr;
    // With a null name, the track description gets no TrackName property, as the check at the end
    // of the test shows.
    ASSERT_EQ(OMFMobAppendNewTrack(writer.file(), writer.mob(), 48000, clip, 0, 1, nullptr, &slot),
              OM_ERR_NONE);
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  omfObject_t slot = RefsOf(RefsOf(back.head(), "OMFI:HEAD:Mobs").at(0), "OMFI:MOBJ:Slots").at(0);
  omfObject_t clip = RefOf(slot, "OMFI:MSLT:Segment");
  EXPECT_EQ(IntOf(clip, "OMFI:SCLP:FadeInLength"), 10);
  EXPECT_EQ(IntOf(clip, "OMFI:SCLP:FadeInType"), 1);
  EXPECT_EQ(IntOf(clip, "OMFI:SCLP:FadeOutLength"), 20);
  EXPECT_EQ(IntOf(clip, "OMFI:SCLP:FadeOutType"), 1);
  std::string name;
  // A missing property is reported as OM_ERR_PROP_NOT_PRESENT rather than as an empty name.
  EXPECT_EQ(
      kv::omftoolkit::String(RefOf(slot, "OMFI:MSLT:TrackDesc"), "OMFI:TRKD:TrackName", &name),
      OM_ERR_PROP_NOT_PRESENT);
}

}  // namespace

namespace {

TEST(OmfLengths, SequenceGrowingPast32BitsTakesTheWideType) {
  const std::string path = omf_test::ScratchDir() + "/long.omf";
  {
    Writer writer(path);
    ASSERT_EQ(writer.error(), OM_ERR_NONE);
    OMFSegObj_t sequence = nullptr;
    ASSERT_EQ(OMFNewSequence(writer.file(), writer.sound(), &sequence), OM_ERR_NONE);
    for (int i = 0; i < 3; ++i) {
      OMFSegObj_t filler = nullptr;
      // Each filler fits in 32 bits, but two already make 4,000,000,000, past 2,147,483,647, and
      // three make 6,000,000,000.
      ASSERT_EQ(OMFNewFillerClip(writer.file(), writer.sound(), 2000000000, &filler), OM_ERR_NONE);
      ASSERT_EQ(OMFSequenceAppendCpnt(writer.file(), sequence, filler), OM_ERR_NONE);
    }
    OMFSlotObj_t slot = nullptr;
    ASSERT_EQ(OMFMobAppendNewTrack(writer.file(), writer.mob(), 48000, sequence, 0, 1, "A", &slot),
              OM_ERR_NONE);
    ASSERT_EQ(writer.Finish(), OM_ERR_NONE);
  }
  omf_test::ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  omfObject_t mob = omf_test::RefsOf(back.head(), "OMFI:HEAD:Mobs").at(0);
  omfObject_t sequence =
      omf_test::RefOf(omf_test::RefsOf(mob, "OMFI:MOBJ:Slots").at(0), "OMFI:MSLT:Segment");
  std::string type;
  std::vector<unsigned char> data;
  ASSERT_EQ(kv::omftoolkit::Bytes(sequence, "OMFI:CPNT:Length", &type, &data), OM_ERR_NONE);
  // Once the total outgrows 32 bits, the length is stored with the 64-bit length type.
  EXPECT_EQ(type, "omfi:Length64");
  EXPECT_EQ(omf_test::IntOf(sequence, "OMFI:CPNT:Length"), 6000000000LL);
  // One value only: the 32-bit one it had before was replaced.
  const std::vector<std::string> names = kv::omftoolkit::PropertyNames(sequence);
  // Exactly one Length property must remain on the sequence after its type widened.
  EXPECT_EQ(std::count(names.begin(), names.end(), "OMFI:CPNT:Length"), 1);
}

}  // namespace
