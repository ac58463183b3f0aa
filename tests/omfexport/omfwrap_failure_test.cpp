// Failing and damaged paths: each answers the toolkit's error code, never crashes, and leaves
// the files it reads untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "container/CMAPI.h"
#include "omfexport/omfwrap.h"
#include "platform/files/kvfiles.h"
#include "tests/omfexport/format_reader.h"
#include "tests/omfexport/omf_fixture.h"

namespace {

using namespace omf_test;

// Owns one toolkit session for a test. The constructor keeps the begin result instead of asserting
// it, because gtest's fatal assertions cannot be used in a constructor. Each test checks error()
// itself.
class Session {
 public:
  Session() { error_ = omfsBeginSession(nullptr, &session_); }
  // Ends the session only if beginning it produced a handle, so a failed begin leaves nothing to
  // end.
  ~Session() {
    if (session_ != nullptr) omfsEndSession(session_);
  }
  omfSessionHdl_t get() const { return session_; }
  omfErr_t error() const { return error_; }

 private:
  omfSessionHdl_t session_ = nullptr;
  omfErr_t error_ = OM_ERR_NONE;
};

// A file with one composition holding one track: filler, clip A's media, a dissolve, and a clip.
void WriteSmallFile(const std::string& path) {
  // Uses the upper-case wrapper layer throughout. Each ASSERT returns early from this void
  // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop their own test as well.
  OMFSessionHdl_t session = nullptr;
  ASSERT_EQ(OMFBeginSession(nullptr, &session), OM_ERR_NONE);
  OMFFileHdl_t file = nullptr;
  ASSERT_EQ(OMFOpenFile(session, SpecOf(path), &file), OM_ERR_NONE);
  OMFDefObj_t sound = nullptr;
  ASSERT_EQ(OMFSoundDatakindLookup(file, &sound), OM_ERR_NONE);
  OMFMobObj_t mob = nullptr;
  ASSERT_EQ(OMFNewCompositionMob(file, "small", &mob), OM_ERR_NONE);
  OMFUID_t uid = nullptr;
  // The UID call answers 0 on success rather than an OM_ERR code.
  ASSERT_EQ(OMFNewUID(&uid), 0);
  OMFMediaHdl_t media = nullptr;
  // The UID given here is the one the source clip below refers to, which ties the clip to these
  // samples.
  ASSERT_EQ(OMFOpenAudioMedia(file, "A", 48000, 16, &media, uid), OM_ERR_NONE);
  const std::vector<unsigned char> samples = Pattern(4800, 16, 3);
  // 4800 samples of 16 bits take 2 bytes each, so the buffer is 9600 bytes.
  ASSERT_EQ(OMFWriteDataSamples(media, 4800, samples.data(), 9600), OM_ERR_NONE);
  ASSERT_EQ(OMFCloseMedia(media), OM_ERR_NONE);
  OMFSegObj_t sequence = nullptr;
  ASSERT_EQ(OMFNewSequence(file, sound, &sequence), OM_ERR_NONE);
  OMFSegObj_t part = nullptr;
  // The sequence receives a 1000-long filler and then a source clip covering samples 0 to 4800 of
  // the media with the same UID.
  ASSERT_EQ(OMFNewFillerClip(file, sound, 1000, &part), OM_ERR_NONE);
  ASSERT_EQ(OMFSequenceAppendCpnt(file, sequence, part), OM_ERR_NONE);
  ASSERT_EQ(OMFNewSourceClip(file, sound, 0, 4800, uid, &part), OM_ERR_NONE);
  ASSERT_EQ(OMFSequenceAppendCpnt(file, sequence, part), OM_ERR_NONE);
  OMFSlotObj_t slot = nullptr;
  ASSERT_EQ(OMFMobAppendNewTrack(file, &mob, 48000, sequence, 0, 1, "A1", &slot), OM_ERR_NONE);
  // Freed only after its last use by the source clip and the track.
  OMFFree(uid);
  // The file is closed before the session ends.
  ASSERT_EQ(OMFCloseFile(file), OM_ERR_NONE);
  ASSERT_EQ(OMFEndSession(session), OM_ERR_NONE);
}

// Walks everything reachable from the header, reading every property of every object.
omfErr_t WalkAll(omfHdl_t file) {
  std::vector<omfObject_t> pending = {kv::omftoolkit::Head(file)};
  std::vector<omfObject_t> seen;
  omfErr_t first = OM_ERR_NONE;
  while (!pending.empty()) {
    omfObject_t object = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), object) != seen.end()) continue;
    seen.push_back(object);
    for (const std::string& name : kv::omftoolkit::PropertyNames(object)) {
      std::string type;
      std::vector<unsigned char> data;
      omfErr_t error = kv::omftoolkit::Bytes(object, name.c_str(), &type, &data);
      // Only properties typed as object references are followed. A property whose bytes failed to
      // read is not followed.
      if (error == OM_ERR_NONE && (type == "omfi:ObjRef" || type == "omfi:ObjRefArray")) {
        std::vector<omfObject_t> refs;
        // A failure of Refs replaces the Bytes result, so an error from either call is recorded.
        error = kv::omftoolkit::Refs(object, name.c_str(), &refs);
        pending.insert(pending.end(), refs.begin(), refs.end());
      }
      // Later errors are dropped once one is kept, but the loop still goes on reading.
      if (first == OM_ERR_NONE) first = error;
    }
  }
  return first;
}

// ---------------------------------------------------------------------------------------------
// Opening and creating
// ---------------------------------------------------------------------------------------------

TEST(OmfOpen, CreateInMissingFolderFails) {
  // Neither folder on the path exists, so the file cannot be created there.
  const std::string path = ScratchDir() + "/missing/folder/x.omf";
  OMFSessionHdl_t session = nullptr;
  ASSERT_EQ(OMFBeginSession(nullptr, &session), OM_ERR_NONE);
  // Starts from a non-null value, so the next check proves the failed open clears the handle
  // rather than leaving it untouched.
  OMFFileHdl_t file = reinterpret_cast<OMFFileHdl_t>(1);
  EXPECT_EQ(OMFOpenFile(session, SpecOf(path), &file), OM_ERR_BADOPEN);
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(OMFEndSession(session), OM_ERR_NONE);
}

// The spec carries a volume and a directory that the test expects not to resolve.
TEST(OmfOpen, UnresolvableSpecificationFails) {
  Session session;
  ASSERT_EQ(session.error(), OM_ERR_NONE);
  QVPlatformFileSpec spec{};
  spec.volume = 99;
  spec.directory = 123456;
  spec.name[0] = 1;
  spec.name[1] = 'x';
  omfHdl_t file = nullptr;
  EXPECT_EQ(omfsCreateFile(&spec, session.get(), kOmfRev2x, &file), OM_ERR_BADOPEN);
  // A null spec is told apart from an unresolvable one: it gives NULL_PARAM, not BADOPEN.
  EXPECT_EQ(omfsCreateFile(nullptr, session.get(), kOmfRev2x, &file), OM_ERR_NULL_PARAM);
  // Opening the same spec is refused just as creating it is.
  EXPECT_EQ(omfsOpenFile(&spec, session.get(), &file), OM_ERR_BADOPEN);
}

TEST(OmfOpen, OnlyRevisionTwoIsWritten) {
  Session session;
  const QVPlatformFileSpec spec = SpecOf(ScratchDir() + "/rev.omf");
  omfHdl_t file = nullptr;
  EXPECT_EQ(omfsCreateFile(&spec, session.get(), kOmfRev1x, &file), OM_ERR_FILEREV_NOT_SUPP);
  EXPECT_EQ(omfsCreateFile(&spec, session.get(), kOmfRevIMA, &file), OM_ERR_FILEREV_NOT_SUPP);
  // The handle is still null after both refusals.
  EXPECT_EQ(file, nullptr);
}

// Each null argument gets its own code. A null output pointer gives NULL_PARAM, a null session
// gives BAD_SESSION, and a null file handle gives BAD_FHDL.
TEST(OmfOpen, MissingArgumentsAndSessions) {
  EXPECT_EQ(omfsBeginSession(nullptr, nullptr), OM_ERR_NULL_PARAM);
  EXPECT_EQ(omfmInit(nullptr), OM_ERR_BAD_SESSION);
  EXPECT_EQ(omfsEndSession(nullptr), OM_ERR_BAD_SESSION);
  EXPECT_EQ(omfsCloseFile(nullptr), OM_ERR_BAD_FHDL);
  EXPECT_EQ(OMFBeginSession(nullptr, nullptr), OM_ERR_NULL_PARAM);
  const QVPlatformFileSpec spec = SpecOf(ScratchDir() + "/none.omf");
  omfHdl_t file = nullptr;
  // Creating a file needs a session even when the spec is valid.
  EXPECT_EQ(omfsCreateFile(&spec, nullptr, kOmfRev2x, &file), OM_ERR_BAD_SESSION);
}

TEST(OmfOpen, ExistingFileIsReplacedAndTyped) {
  const std::string path = ScratchDir() + "/replace.omf";
  // Fills the path with 100000 bytes of 0xAB first. The written file must replace this completely
  // enough that the whole object graph reads back without error.
  WriteAll(path, std::vector<unsigned char>(100000, 0xAB));
  ASSERT_NO_FATAL_FAILURE(WriteSmallFile(path));
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  EXPECT_EQ(WalkAll(back.file()), OM_ERR_NONE);
  std::uint32_t type = 0;
  std::uint32_t creator = 0;
  // Both four-character codes of the written file must be OMFI.
  ASSERT_TRUE(kv::files::GetTypeCreator(path, &type, &creator));
  EXPECT_EQ(kv::files::CodeText(type), "OMFI");
  EXPECT_EQ(kv::files::CodeText(creator), "OMFI");
}

// ---------------------------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------------------------

TEST(OmfDamaged, MissingAndForeignFilesAreRefused) {
  const std::string dir = ScratchDir();
  Session session;
  omfHdl_t file = nullptr;
  // An absent file, 5000 bytes that are not a container, and an empty file are all refused with
  // BADOPEN.
  EXPECT_EQ(kv::omftoolkit::Open(session.get(), dir + "/absent.omf", &file), OM_ERR_BADOPEN);
  WriteAll(dir + "/noise.omf", Pattern(5000, 8, 9));
  EXPECT_EQ(kv::omftoolkit::Open(session.get(), dir + "/noise.omf", &file), OM_ERR_BADOPEN);
  WriteAll(dir + "/empty.omf", {});
  EXPECT_EQ(kv::omftoolkit::Open(session.get(), dir + "/empty.omf", &file), OM_ERR_BADOPEN);
  // Checked after the last refusal: the handle stays null.
  EXPECT_EQ(file, nullptr);
}

// The file is a valid container of the OMFI type, so Open gets past the container layer. It must
// then answer NOTOMFIFILE, not BADOPEN, because no OMF header is present.
TEST(OmfDamaged, ContainerWithoutHeaderIsNotOMF) {
  const std::string path = ScratchDir() + "/plain.omf";
  {
    // A well-formed container of the same type whose objects are not OMF objects.
    CMHandlerSessionRecord record{};
    CMHandlerFileRecord fileRecord{};
    fileRecord.revisionCode = kOmfRev2x;
    record.files = &fileRecord;
    // The block scope ends the container session, and the records it points into, before the
    // toolkit opens the file.
    CMSession cm = CMStartSession(sessionRoutinesMetahandler, &record);
    ASSERT_NE(cm, nullptr);
    // Registers the metahandler under OMFI, so the container carries the same type as a real OMF
    // file.
    CMSetMetaHandler(cm, "OMFI", containerMetahandler);
    CMContainer container =
        CMOpenNewContainer(cm, createRefConForMyHandlers(cm, path.c_str(), nullptr, &fileRecord),
                           "OMFI", kCMWriting, 1, 0);
    ASSERT_NE(container, nullptr);
    // The file record learns its container only after the open returns it.
    fileRecord.container = container;
    CMObject object = CMNewObject(container);
    CMValue value = CMNewValue(object, CMRegisterProperty(container, "Other:Property"),
                               CMRegisterType(container, "Other:Type"));
    // Writes the four bytes of "data" at offset 0 under a property name that is not an OMF
    // property.
    CMWriteValueData(value, "data", 0, 4);
    CMReleaseValue(value);
    CMReleaseObject(object);
    CMCloseContainer(container);
    CMEndSession(cm, 1);
    // The container reports errors through the file record rather than through return values, so
    // the record's flag is checked after the session ends.
    ASSERT_FALSE(fileRecord.error.hasError) << fileRecord.error.message;
  }
  Session session;
  omfHdl_t file = nullptr;
  EXPECT_EQ(kv::omftoolkit::Open(session.get(), path, &file), OM_ERR_NOTOMFIFILE);
}

// One truncation of a valid file. keep is a fraction of its length; a negative value means every
// byte but the last.
struct CutCase {
  const char* name;
  double keep;  // the fraction of the file kept
};

const CutCase kCutCases[] = {{"FirstByte", 0.0},
                             {"Tenth", 0.1},
                             {"Half", 0.5},
                             {"MostOfIt", 0.97},
                             {"AllButTheLastByte", -1}};

class OmfTruncated : public ::testing::TestWithParam<CutCase> {};

TEST_P(OmfTruncated, RefusedWithoutCrashAndLeftAsItWas) {
  const std::string dir = ScratchDir();
  const std::string whole = dir + "/whole.omf";
  ASSERT_NO_FATAL_FAILURE(WriteSmallFile(whole));
  const std::vector<unsigned char> bytes = ReadAll(whole);
  // The fraction is truncated and then 1 is added, so at least one byte is always kept. For a
  // 20000-byte file, 0.1 keeps 2001 bytes and 0.0 keeps 1. For 0.97 to still cut something, the
  // file must be longer than 33 bytes.
  const std::size_t keep = GetParam().keep < 0
                               ? bytes.size() - 1
                               : static_cast<std::size_t>(bytes.size() * GetParam().keep) + 1;
  const std::string cut = dir + "/cut.omf";
  const std::vector<unsigned char> damaged(bytes.begin(), bytes.begin() + keep);
  WriteAll(cut, damaged);
  {
    // Scoped so the reader is destroyed before the file's bytes are compared.
    ReadBack back(cut);
    EXPECT_NE(back.error(), OM_ERR_NONE);
  }
  // Compared with the truncated bytes as written, so any write by the reader shows up here.
  EXPECT_TRUE(ReadAll(cut) == damaged) << "reading changed the file";
}

// Names each instance after its case, for example Cases/OmfTruncated.Half.
INSTANTIATE_TEST_SUITE_P(Cases, OmfTruncated, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OmfDamaged, FlippedBytesNeverCrashTheReader) {
  const std::string dir = ScratchDir();
  const std::string whole = dir + "/whole.omf";
  ASSERT_NO_FATAL_FAILURE(WriteSmallFile(whole));
  const std::vector<unsigned char> bytes = ReadAll(whole);
  // Every 53rd byte damaged in turn (data, table of contents, label): the reader either
  // refuses the file or reads what is there, with a code for what it cannot read.
  int refused = 0;
  // Each pass damages one byte of a fresh copy and overwrites the same flip.omf. For a 12000-byte
  // file that gives offsets 0, 53, … 11978, which is 227 cases.
  for (std::size_t at = 0; at < bytes.size(); at += 53) {
    std::vector<unsigned char> damaged = bytes;
    // XOR with 0x5A changes four bits of the byte, so the byte always differs from the original.
    damaged[at] ^= 0x5A;
    const std::string path = dir + "/flip.omf";
    WriteAll(path, damaged);
    ReadBack back(path);
    if (back.error() != OM_ERR_NONE) {
      ++refused;
      continue;
    }
    // Walk errors are ignored: a readable file only has to be walked without crashing.
    WalkAll(back.file());
  }
  // At least one flip must be refused, so the refusing path is exercised at all.
  EXPECT_GT(refused, 0);
}

// A written file damaged in one TOC entry, found by the format-only reader: an ID that names
// no object, or a data segment that lies past the end of the file.
struct TOCDamage {
  const char* name;
  std::uint32_t object;  // 0: the object that holds the property
  const char* property;
  enum { kPropertyID, kTypeID, kSegmentOffset } field;
  bool refusedAtOpen;  // else refused when the object is first read
};

const TOCDamage kTOCDamages[] = {
    // The header is TOC object 1, loaded at open.
    {"UndefinedPropertyOnTheHeader", 1, "OMFI:HEAD:Version", TOCDamage::kPropertyID, true},
    {"UndefinedTypeOnTheHeader", 1, "OMFI:HEAD:ByteOrder", TOCDamage::kTypeID, true},
    // Mobs are ordinary objects, loaded when first read.
    {"UndefinedTypeOnAMob", 0, "OMFI:MOBJ:Name", TOCDamage::kTypeID, false},
    // The segment of a lazily loaded object is checked at open all the same.
    {"MediaPastTheEndOfTheFile", 0, "OMFI:AIFC:AudioData", TOCDamage::kSegmentOffset, true},
};

class OmfDamagedTOC : public ::testing::TestWithParam<TOCDamage> {};

// The file offset of the 32-bit word of a value's header entry that holds its property or
// type ID (codes 1, 2 and 3 carry object, property, type; property, type; type).
std::size_t IDWordAt(const FormatValue& value, bool type) {
  const std::size_t payload = static_cast<std::size_t>(value.headerAt) + 1;
  const std::size_t words = value.headerCode == 1 ? 3 : value.headerCode == 2 ? 2 : 1;
  return payload + 4 * (type ? words - 1 : words - 2);
}

TEST_P(OmfDamagedTOC, IsRefusedAndLeftAsItWas) {
  const TOCDamage& d = GetParam();
  const std::string dir = ScratchDir();
  const std::string path = dir + "/damaged.omf";
  ASSERT_NO_FATAL_FAILURE(WriteSmallFile(path));
  std::vector<unsigned char> bytes = ReadAll(path);
  {
    const FormatReader format(path);
    ASSERT_EQ(format.error(), "");
    // An object of 0 falls back to the first object holding the property. at(0) throws if there is
    // none, and gtest reports the throw as a failure.
    const std::uint32_t object = d.object != 0 ? d.object : format.ObjectsWith(d.property).at(0);
    const FormatValue* value = format.Find(object, d.property);
    ASSERT_NE(value, nullptr);
    std::size_t at = 0;
    std::uint32_t word = 0x7FFFFF00;  // names no object
    if (d.field == TOCDamage::kSegmentOffset) {
      ASSERT_EQ(value->segments.size(), 1u);
      // at points to the offset word that follows the code byte, which is why the byte before it
      // must be 5.
      at = static_cast<std::size_t>(value->segments[0].entryAt) + 1;  // code 5: offset, length
      ASSERT_EQ(bytes[at - 1], 5);
      // An offset equal to the file's size lies just past its last byte.
      word = static_cast<std::uint32_t>(bytes.size());
    } else {
      // The property word exists only for header codes 1 and 2.
      ASSERT_TRUE(d.field == TOCDamage::kTypeID || value->headerCode != 3)
          << "a code-3 header carries no property ID";
      at = IDWordAt(*value, d.field == TOCDamage::kTypeID);
    }
    // The patch writes the word low byte first, which matches only a little-endian file.
    // 0x7FFFFF00 becomes 00 FF FF 7F.
    ASSERT_TRUE(format.littleEndian());
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = (word >> (8 * i)) & 0xFF;
  }
  // The reader is out of scope before the damaged bytes replace the file.
  WriteAll(path, bytes);

  Session session;
  omfHdl_t file = nullptr;
  const omfErr_t opened = kv::omftoolkit::Open(session.get(), path, &file);
  if (d.refusedAtOpen) {
    EXPECT_NE(opened, OM_ERR_NONE);
    EXPECT_EQ(file, nullptr);
  } else {
    ASSERT_EQ(opened, OM_ERR_NONE);
    // Walk errors are ignored here; only the close result is checked.
    WalkAll(file);
    // The container's refusal stays with the file and is its answer at close.
    EXPECT_EQ(omfsCloseFile(file), OM_ERR_CONTAINER);
  }
  // The file must still hold the damaged bytes exactly, unchanged by opening, reading or closing.
  EXPECT_TRUE(ReadAll(path) == bytes) << "reading changed the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfDamagedTOC, ::testing::ValuesIn(kTOCDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Calls that cannot be done
// ---------------------------------------------------------------------------------------------

class OmfRefused : public ::testing::Test {
 protected:
  // Each test gets a session with the media layer initialised and a new refused.omf open for
  // writing. It also gets the sound and rational datakinds of that file. Any failed ASSERT here
  // stops the test before its body runs.
  void SetUp() override {
    dir_ = ScratchDir();
    ASSERT_EQ(omfsBeginSession(nullptr, &session_), OM_ERR_NONE);
    ASSERT_EQ(omfmInit(session_), OM_ERR_NONE);
    const QVPlatformFileSpec spec = SpecOf(dir_ + "/refused.omf");
    ASSERT_EQ(omfsCreateFile(&spec, session_, kOmfRev2x, &file_), OM_ERR_NONE);
    omfErr_t error = OM_ERR_NONE;
    ASSERT_TRUE(omfiDatakindLookup(file_, kOmfSoundKind, &sound_, &error));
    ASSERT_TRUE(omfiDatakindLookup(file_, kOmfRationalKind, &rational_, &error));
  }
  // Ends the session only if SetUp got far enough to begin it.
  void TearDown() override {
    if (session_ != nullptr) {
      EXPECT_EQ(omfsEndSession(session_), OM_ERR_NONE);
    }
  }
  // Creates a sound filler in file_. The result is null if creation fails, which then shows up in
  // the call that uses it.
  omfSegObj_t Filler(omfLength_t length) {
    omfSegObj_t filler = nullptr;
    EXPECT_EQ(omfiFillerNew(file_, sound_, length, &filler), OM_ERR_NONE);
    return filler;
  }
  // The effect definition is created once per file and found by lookup afterwards. Creating it
  // again would answer DUPLICATE_DEF. Transition(100) builds an effect of length 100 with its cut
  // point at 50.
  omfSegObj_t Transition(omfLength_t length) {
    omfEDefObj_t definition = nullptr;
    omfErr_t error = OM_ERR_NONE;
    if (!omfiEffectDefLookup(file_, "test:effect", &definition, &error)) {
      EXPECT_EQ(omfiEffectDefNew(file_, "test:effect", "T", "D", -1, 0, &definition), OM_ERR_NONE);
    }
    omfSegObj_t effect = nullptr;
    EXPECT_EQ(omfiEffectNew(file_, sound_, length, definition, &effect), OM_ERR_NONE);
    omfCpntObj_t transition = nullptr;
    EXPECT_EQ(omfiTransitionNew(file_, sound_, length, length / 2, effect, &transition),
              OM_ERR_NONE);
    return transition;
  }

  std::string dir_;
  omfSessionHdl_t session_ = nullptr;
  omfHdl_t file_ = nullptr;
  omfDDefObj_t sound_ = nullptr;
  omfDDefObj_t rational_ = nullptr;
};

TEST_F(OmfRefused, TransitionsNeedMaterialBeforeThem) {
  omfSegObj_t sequence = nullptr;
  ASSERT_EQ(omfiSequenceNew(file_, sound_, &sequence), OM_ERR_NONE);
  // A transition cannot open a sequence.
  EXPECT_EQ(omfiSequenceAppendCpnt(file_, sequence, Transition(100)), OM_ERR_LEADING_TRAN);
  ASSERT_EQ(omfiSequenceAppendCpnt(file_, sequence, Filler(50)), OM_ERR_NONE);
  // After a 50-long filler, a 100-long transition needs more material than exists before it.
  EXPECT_EQ(omfiSequenceAppendCpnt(file_, sequence, Transition(100)), OM_ERR_INSUFF_TRAN_MATERIAL);
  ASSERT_EQ(omfiSequenceAppendCpnt(file_, sequence, Transition(50)), OM_ERR_NONE);
  // A transition directly after another transition is refused.
  EXPECT_EQ(omfiSequenceAppendCpnt(file_, sequence, Transition(10)), OM_ERR_ADJACENT_TRAN);
  ASSERT_EQ(omfiSequenceAppendCpnt(file_, sequence, Filler(70)), OM_ERR_NONE);
  // A sequence appended to itself is refused with NULLOBJECT.
  EXPECT_EQ(omfiSequenceAppendCpnt(file_, sequence, sequence), OM_ERR_NULLOBJECT);
  // The refusals left the sequence as it was: 50 + 70 less the 50 they share.
  omfMobObj_t mob = nullptr;
  ASSERT_EQ(omfiCompMobNew(file_, "m", 1, &mob), OM_ERR_NONE);
  ASSERT_EQ(omfiMobAppendNewTrack(file_, mob, {48000, 1}, sequence, 0, 1, "t", nullptr),
            OM_ERR_NONE);
  // file_ is closed before reading back; the session is still ended by TearDown.
  ASSERT_EQ(omfsCloseFile(file_), OM_ERR_NONE);
  ReadBack back(dir_ + "/refused.omf");
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  // Follows the first mob to its first slot and then to that slot's segment.
  omfObject_t slot = RefsOf(RefsOf(back.head(), "OMFI:HEAD:Mobs").at(0), "OMFI:MOBJ:Slots").at(0);
  omfObject_t readSequence = RefOf(slot, "OMFI:MSLT:Segment");
  EXPECT_EQ(Classes(RefsOf(readSequence, "OMFI:SEQU:Components")), "FILL TRAN FILL");
  EXPECT_EQ(IntOf(readSequence, "OMFI:CPNT:Length"), 70);
}

TEST_F(OmfRefused, BadLengthsRatesAndTimes) {
  omfSegObj_t out = nullptr;
  // A negative length, a null datakind and a null output pointer each get their own code.
  EXPECT_EQ(omfiFillerNew(file_, sound_, -1, &out), OM_ERR_BAD_LENGTH);
  EXPECT_EQ(omfiFillerNew(file_, nullptr, 10, &out), OM_ERR_INVALID_DATAKIND);
  EXPECT_EQ(omfiFillerNew(file_, sound_, 10, nullptr), OM_ERR_NULL_PARAM);
  omfMobObj_t mob = nullptr;
  ASSERT_EQ(omfiCompMobNew(file_, "m", 0, &mob), OM_ERR_NONE);
  // A rate with a zero numerator or a zero denominator is refused.
  EXPECT_EQ(omfiMobAppendNewTrack(file_, mob, {0, 1}, Filler(5), 0, 1, "t", nullptr),
            OM_ERR_BAD_RATE);
  EXPECT_EQ(omfiMobAppendNewTrack(file_, mob, {48000, 0}, Filler(5), 0, 1, "t", nullptr),
            OM_ERR_BAD_RATE);
  EXPECT_EQ(omfiMobAppendNewTrack(file_, mob, {48000, 1}, nullptr, 0, 1, "t", nullptr),
            OM_ERR_NULLOBJECT);
  // A filler passed where the mob goes is refused like a null segment.
  EXPECT_EQ(omfiMobAppendNewTrack(file_, Filler(5), {48000, 1}, Filler(5), 0, 1, "t", nullptr),
            OM_ERR_NULLOBJECT);
  omfSegObj_t control = nullptr;
  ASSERT_EQ(omfiVaryValueNew(file_, rational_, 100, kLinearInterp, &control), OM_ERR_NONE);
  const omfRational_t value = {1, 1};
  // The times 3/2, 0/0 and -1/2 are all refused as lengths. The valid time 1/2 then fails only
  // because of the null value.
  EXPECT_EQ(omfiVaryValueAddPoint(file_, control, {3, 2}, kProportional, rational_, 8, &value),
            OM_ERR_BAD_LENGTH);
  EXPECT_EQ(omfiVaryValueAddPoint(file_, control, {0, 0}, kProportional, rational_, 8, &value),
            OM_ERR_BAD_LENGTH);
  EXPECT_EQ(omfiVaryValueAddPoint(file_, control, {-1, 2}, kProportional, rational_, 8, &value),
            OM_ERR_BAD_LENGTH);
  EXPECT_EQ(omfiVaryValueAddPoint(file_, control, {1, 2}, kProportional, rational_, 8, nullptr),
            OM_ERR_NULL_PARAM);
  omfSegObj_t effect = nullptr;
  omfEDefObj_t definition = nullptr;
  ASSERT_EQ(omfiEffectDefNew(file_, "x:y", nullptr, nullptr, -1, 0, &definition), OM_ERR_NONE);
  omfEDefObj_t duplicate = nullptr;
  // Defining the same name twice is refused, and the output is left null.
  EXPECT_EQ(omfiEffectDefNew(file_, "x:y", nullptr, nullptr, -1, 0, &duplicate),
            OM_ERR_DUPLICATE_DEF);
  EXPECT_EQ(duplicate, nullptr);
  ASSERT_EQ(omfiEffectNew(file_, sound_, 100, definition, &effect), OM_ERR_NONE);
  omfCpntObj_t transition = nullptr;
  // A cut point of 101 lies past the 100-long effect. A filler in place of the effect is refused
  // with NULLOBJECT.
  EXPECT_EQ(omfiTransitionNew(file_, sound_, 100, 101, effect, &transition), OM_ERR_BAD_LENGTH);
  EXPECT_EQ(omfiTransitionNew(file_, sound_, 100, 50, Filler(3), &transition), OM_ERR_NULLOBJECT);
  omfDDefObj_t unknown = nullptr;
  // Preset to a non-zero value, so the test proves a failed lookup writes OM_ERR_NONE: not finding
  // a datakind is not an error.
  omfErr_t error = 99;
  EXPECT_FALSE(omfiDatakindLookup(file_, "omfi:data:Nothing", &unknown, &error));
  EXPECT_EQ(error, OM_ERR_NONE);
}

TEST_F(OmfRefused, MediaArguments) {
  omfMobObj_t master = nullptr;
  ASSERT_EQ(omfmMasterMobNew(file_, "m", 1, &master), OM_ERR_NONE);
  omfMobObj_t fileMob = nullptr;
  // WAVE is refused as a codec, and so is a zero rate with the AIFC codec.
  EXPECT_EQ(omfmFileMobNew(file_, "f", {48000, 1}, "WAVE", &fileMob), OM_ERR_CODEC_INVALID);
  EXPECT_EQ(omfmFileMobNew(file_, "f", {0, 1}, kOmfAIFCCodec, &fileMob), OM_ERR_BAD_RATE);
  ASSERT_EQ(omfmFileMobNew(file_, "f", {48000, 1}, kOmfAIFCCodec, &fileMob), OM_ERR_NONE);
  omfMediaHdl_t media = nullptr;
  // A 12 where 16 later succeeds, and a 0 in the following argument, both answer BAD_SAMPLESIZE.
  EXPECT_EQ(omfmAudioMediaCreate(file_, master, 1, fileMob, {48000, 1}, 1, 12, 1, &media),
            OM_ERR_BAD_SAMPLESIZE);
  EXPECT_EQ(omfmAudioMediaCreate(file_, master, 1, fileMob, {48000, 1}, 1, 16, 0, &media),
            OM_ERR_BAD_SAMPLESIZE);
  // Passing the master and file mobs in swapped order is refused.
  EXPECT_EQ(omfmAudioMediaCreate(file_, fileMob, 1, master, {48000, 1}, 1, 16, 1, &media),
            OM_ERR_NULLOBJECT);
  ASSERT_EQ(omfmAudioMediaCreate(file_, master, 1, fileMob, {48000, 1}, 1, 16, 1, &media),
            OM_ERR_NONE);
  omfMediaHdl_t again = nullptr;
  // While one media is open on the file mob, a second one cannot be created on it.
  EXPECT_EQ(omfmAudioMediaCreate(file_, master, 2, fileMob, {48000, 1}, 1, 16, 1, &again),
            OM_ERR_INVALID_OBJ);
  const std::vector<unsigned char> samples = Pattern(100, 16, 1);
  // 100 samples of 16 bits need 200 bytes, so a 199-byte buffer is too small.
  EXPECT_EQ(omfmWriteDataSamples(media, 100, samples.data(), 199), OM_ERR_SMALLBUF);
  EXPECT_EQ(omfmWriteDataSamples(media, 100, nullptr, 200), OM_ERR_NULL_PARAM);
  EXPECT_EQ(omfmWriteDataSamples(media, 100, samples.data(), 200), OM_ERR_NONE);
  EXPECT_EQ(omfmMediaClose(media), OM_ERR_NONE);
  // After close, both a write and a second close answer MEDIA_NOT_OPEN.
  EXPECT_EQ(omfmWriteDataSamples(media, 100, samples.data(), 200), OM_ERR_MEDIA_NOT_OPEN);
  EXPECT_EQ(omfmMediaClose(media), OM_ERR_MEDIA_NOT_OPEN);
}

TEST_F(OmfRefused, MediaNeedsTheMediaLayer) {
  // A session without the media layer initialised.
  omfSessionHdl_t bare = nullptr;
  ASSERT_EQ(omfsBeginSession(nullptr, &bare), OM_ERR_NONE);
  const QVPlatformFileSpec spec = SpecOf(dir_ + "/bare.omf");
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsCreateFile(&spec, bare, kOmfRev2x, &file), OM_ERR_NONE);
  omfMobObj_t mob = nullptr;
  EXPECT_EQ(omfmMasterMobNew(file, "m", 1, &mob), OM_ERR_MEDIA_NOT_INIT);
  EXPECT_EQ(omfmFileMobNew(file, "m", {1, 1}, kOmfAIFCCodec, &mob), OM_ERR_MEDIA_NOT_INIT);
  // Ending the session closes the file it left open.
  EXPECT_EQ(omfsEndSession(bare), OM_ERR_NONE);
  // The file closed by ending the session must read back without error.
  ReadBack back(dir_ + "/bare.omf");
  EXPECT_EQ(back.error(), OM_ERR_NONE);
}

TEST_F(OmfRefused, ObjectsOfAnotherFile) {
  const QVPlatformFileSpec spec = SpecOf(dir_ + "/other.omf");
  omfHdl_t other = nullptr;
  ASSERT_EQ(omfsCreateFile(&spec, session_, kOmfRev2x, &other), OM_ERR_NONE);
  omfSegObj_t sequence = nullptr;
  ASSERT_EQ(omfiSequenceNew(file_, sound_, &sequence), OM_ERR_NONE);
  omfSegObj_t filler = nullptr;
  // sound_ belongs to file_, so using it in another file is refused as an invalid datakind.
  EXPECT_EQ(omfiFillerNew(other, sound_, 10, &filler), OM_ERR_INVALID_DATAKIND);
  // The sequence and filler belong to file_, so appending them through the other file's handle is
  // refused.
  EXPECT_EQ(omfiSequenceAppendCpnt(other, sequence, Filler(10)), OM_ERR_NULLOBJECT);
  EXPECT_EQ(omfsCloseFile(other), OM_ERR_NONE);
}

TEST_F(OmfRefused, ReadOnlyFilesTakeNoWrites) {
  // Closes the written file and reopens it through Open. The WRONG_OPENMODE answers below show
  // that Open gives a read-only handle.
  ASSERT_EQ(omfsCloseFile(file_), OM_ERR_NONE);
  omfHdl_t reading = nullptr;
  ASSERT_EQ(kv::omftoolkit::Open(session_, dir_ + "/refused.omf", &reading), OM_ERR_NONE);
  omfDDefObj_t sound = nullptr;
  omfErr_t error = OM_ERR_NONE;
  // Lookups still work on a read-only file; only the calls that create objects are refused.
  ASSERT_TRUE(omfiDatakindLookup(reading, kOmfSoundKind, &sound, &error));
  omfSegObj_t filler = nullptr;
  EXPECT_EQ(omfiFillerNew(reading, sound, 10, &filler), OM_ERR_WRONG_OPENMODE);
  omfMobObj_t mob = nullptr;
  EXPECT_EQ(omfiCompMobNew(reading, "m", 1, &mob), OM_ERR_WRONG_OPENMODE);
  EXPECT_EQ(omfsCloseFile(reading), OM_ERR_NONE);
}

}  // namespace
