// The bundle's entry: registration and menu command, the command callback's message table, the
// enable test, and the export options kept under the root's "Druvan" (defaults stored on first
// use, missing keys filled in, values outside the tables refused before any dialog).
#include <string>
#include <vector>

#include "tests/omfexport/export_fixture.h"

namespace {

using druvan_test::Clip;
using druvan_test::json;
using druvan_test::Media;
using druvan_test::Track;

// The one media file that every sequence and master clip in these tests refers to; Open is handed
// it alongside the items that use it.
const Media kTone{"media/tone.wav", 300, 4};

// Builds the sequence through SequenceShape and then removes keys from the built JSON: without
// audio it has no audio tracks and loses its "audm" media entry, and without frame base it loses
// "framebase", which makes the handle length fall back to the host's default.
json ToneSequence(const std::string& name, bool withAudio = true, bool withFrameBase = true) {
  druvan_test::SequenceShape s;
  s.name = name;
  if (withAudio) s.audio = {Track({Clip("Tone", 0, 30, 0, 30, 300, kTone)})};
  json sequence = druvan_test::Sequence(s);
  if (!withAudio) sequence["dict"]["media"]["dict"].erase("audm");
  if (!withFrameBase) sequence["dict"].erase("framebase");
  return sequence;
}

// A dictionary item with a file but no tracks, used as a selection that is not a sequence; the
// enable test expects the command to be disabled for it.
json MasterClip(const std::string& name) {
  return druvan_test::Dict(json{{"name", druvan_test::Text(name)},
                                {"subtype", druvan_test::I32(5)},
                                {"file", druvan_test::MediaValue(kTone)}});
}

using DruvanEntry = druvan_test::DruvanTest;

// The registration carries the display name behind a "Druvan: " prefix. `found` makes the test
// fail if no command carries kMenuExportCommand, since otherwise the loop's expectations would
// never run.
TEST_F(DruvanEntry, RegistersTheCommandInTheExportGroup) {
  const std::vector<std::string> registrations = kv::host::Registrations();
  EXPECT_NE(std::find(registrations.begin(), registrations.end(),
                      "Druvan: " + String(kStringDisplayName)),
            registrations.end());
  bool found = false;
  for (const kv::host::CommandInfo& c : kv::host::Commands()) {
    if (c.id != kMenuExportCommand) continue;
    found = true;
    EXPECT_EQ(c.title, String(kStringCommandTitle));
    EXPECT_EQ(c.group, "export");
  }
  EXPECT_TRUE(found);
}

struct EnableCase {
  const char* name;
  const char* select;  // "" for nothing selected
  bool enabled;
};
const EnableCase kEnableCases[] = {
    {"SequenceWithAudio", "With Audio", true},
    {"SequenceWithoutAudio", "Without Audio", false},
    {"Clip", "Master", false},
    {"NothingSelected", "", false},
};

class DruvanEnable : public druvan_test::DruvanTest,
                     public ::testing::WithParamInterface<EnableCase> {};

TEST_P(DruvanEnable, AnswersWhetherTheCommandRuns) {
  const EnableCase& c = GetParam();
  // Open always selects an item by name, so the nothing-selected case first selects "With Audio"
  // and then clears the selection on the next line.
  Open({kTone},
       {ToneSequence("With Audio"), ToneSequence("Without Audio", false), MasterClip("Master")},
       c.select[0] != '\0' ? c.select : "With Audio");
  if (c.select[0] == '\0') kv::host::ClearSelection();
  // The save dialog is cancelled: an enabled command ends quietly, as cancelled.
  const kv::host::CommandResult r = Run(R"({"files": [{"cancel": true}]})");
  EXPECT_EQ(r.enabled, c.enabled);
  EXPECT_EQ(r.answer, c.enabled ? kQVErrCancelled : kQVNotHandled);
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanEnable, ::testing::ValuesIn(kEnableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The message and kind are passed to ExportCommandHandler as they stand, and answer is what it
// must return for them.
struct MessageCase {
  const char* name;
  int32_t message;
  int32_t kind;
  int32_t answer;
};
// Message 4 with kind 34 is the options button; it gets the same too-small block as the other
// cases and must be refused with kQVErrBadArgument.
const MessageCase kMessages[] = {
    {"OtherStartupKind", 4, 13, kQVNotHandled},
    {"OtherMenuKind", 1, 20, 0},
    {"OtherRunKind", 5, 2, 0},
    {"OtherMessage", 7, 1, kQVNotHandled},
    // The options button with a block too small for an options record: refused, not written.
    {"OptionsButtonWithoutOptions", 4, 34, kQVErrBadArgument},
};

class DruvanMessages : public druvan_test::DruvanTest,
                       public ::testing::WithParamInterface<MessageCase> {};

TEST_P(DruvanMessages, AnswerOfTheCommandCallback) {
  const MessageCase& c = GetParam();
  // A 4-byte block, too small to hold an options record, is the block every message case receives.
  QVRef<void> small(QVMemoryPtrCreate(4, nullptr, 1, 0, -1));
  ASSERT_TRUE(small);
  EXPECT_EQ(ExportCommandHandler(c.message, c.kind, nullptr, small.get()), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanEntry, RunWithNothingSelectedAnswersOne) {
  Open({kTone}, {ToneSequence("With Audio")}, "With Audio");
  kv::host::ClearSelection();
  // A run message with no selection is not passed on as not handled: the callback answers
  // kQVErrGeneral.
  EXPECT_EQ(ExportCommandHandler(5, 1, nullptr, gFile), kQVErrGeneral);
}

// The stored options as the root holds them.
struct Stored {
  // Each field starts at a value that QVDictGetValues must overwrite. The three flags start at 9
  // so that a flag that was never read cannot pass for 0 or 1.
  float rate = 0;
  int32_t size = 0;
  int32_t handles = 0;
  uint8_t xfades = 9;
  uint8_t levels = 9;
  uint8_t pan = 9;
};

Stored ReadStored() {
  Stored s;
  // Reads (key, pointer, type) triples under the root's "Druvan" dictionary, ended by 0; it
  // returns 0 only if every listed key is present.
  EXPECT_EQ(QVDictGetValues(-1, "Druvan", 0, "sampleRate", &s.rate, kQVTypeFloat32, "sampleSize",
                            &s.size, kQVTypeInt32, "handleLengthTC", &s.handles, kQVTypeInt32,
                            "includeXFades", &s.xfades, kQVTypeBool, "includeLevels", &s.levels,
                            kQVTypeBool, "includePan", &s.pan, kQVTypeBool, 0),
            0);
  return s;
}

// The defaults are on disk even though dialog 8020 is cancelled: rate 48000, size 16, handles 30
// (taken from the sequence's frame base), cross-fades on, levels and pan off.
TEST_F(DruvanEntry, FirstExportStoresTheDefaultsBeforeTheDialogIsConfirmed) {
  Open({kTone}, {ToneSequence("With Audio")}, "With Audio");
  const kv::host::CommandResult r = Run(R"({"dialogs": {"8020": [{"press": "cancel"}]}})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  const Stored s = ReadStored();
  EXPECT_EQ(s.rate, 48000.0f);
  EXPECT_EQ(s.size, 16);
  EXPECT_EQ(s.handles, 30);  // the sequence's frame base: one second
  EXPECT_EQ(s.xfades, 1);
  EXPECT_EQ(s.levels, 0);
  EXPECT_EQ(s.pan, 0);
}

TEST_F(DruvanEntry, CancellingTheDialogKeepsTheStoredOptions) {
  Open({kTone}, {ToneSequence("With Audio")}, "With Audio");
  const float rate = 96000.0f;
  // Only sampleRate is stored beforehand. Choosing item 1 and then cancelling must leave it at
  // 96000.
  ASSERT_EQ(QVDictSetValueAtPath(-1, &rate, kQVTypeFloat32, "Druvan", "sampleRate", 0), 0);
  const kv::host::CommandResult r = Run(R"({"dialogs": {"8020": [
      {"choose": "sampleRateIndex", "item": 1}, {"press": "cancel"}]}})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_EQ(ReadStored().rate, 96000.0f);
}

TEST_F(DruvanEntry, MissingStoredKeysAreWrittenWithTheirDefaults) {
  Open({kTone}, {ToneSequence("With Audio")}, "With Audio");
  const float rate = 44100.0f;
  // With only the rate present, the run fills in the five missing keys with their defaults and
  // keeps the stored 44100.
  ASSERT_EQ(QVDictSetValueAtPath(-1, &rate, kQVTypeFloat32, "Druvan", "sampleRate", 0), 0);
  Run(R"({"dialogs": {"8020": [{"press": "cancel"}]}})");
  const Stored s = ReadStored();
  EXPECT_EQ(s.rate, 44100.0f);
  EXPECT_EQ(s.size, 16);
  EXPECT_EQ(s.handles, 30);
  EXPECT_EQ(s.xfades, 1);
  EXPECT_EQ(s.levels, 0);
  EXPECT_EQ(s.pan, 0);
}

struct BadStoredCase {
  const char* name;
  float rate;
  int32_t size;
};
// A rate must match a table entry exactly, so 48000.5 is refused as well as 22050. A size of 20 is
// not in the size table.
const BadStoredCase kBadStored[] = {
    {"RateHalfAHertzOff", 48000.5f, 16},
    {"RateNotInTheTable", 22050.0f, 16},
    {"SizeNotInTheTable", 48000.0f, 20},
};

class DruvanBadStored : public druvan_test::DruvanTest,
                        public ::testing::WithParamInterface<BadStoredCase> {};

TEST_P(DruvanBadStored, StopsWithSixBeforeAnyDialog) {
  const BadStoredCase& c = GetParam();
  Open({kTone}, {ToneSequence("With Audio")}, "With Audio");
  ASSERT_EQ(QVDictSetValueAtPath(-1, &c.rate, kQVTypeFloat32, "Druvan", "sampleRate", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &c.size, kQVTypeInt32, "Druvan", "sampleSize", 0), 0);
  // A file name is supplied so that an export which wrongly went ahead would leave a file;
  // OutputFiles() being empty checks this.
  const kv::host::CommandResult r = Run(R"({"files": ["x.omf"]})");
  EXPECT_EQ(r.answer, kDruvanErrBadOptions);
  // No line in the UI log may mention dialog 8020, which shows the options are checked before the
  // dialog opens.
  for (const std::string& line : kv::host::UiLog()) {
    EXPECT_EQ(line.find("dialog 8020"), std::string::npos) << line;
  }
  // The stored values are not repaired.
  EXPECT_EQ(ReadStored().rate, c.rate);
  EXPECT_TRUE(OutputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanBadStored, ::testing::ValuesIn(kBadStored),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanEntry, SequenceWithoutFrameBaseTakesTheHostDefaultForHandles) {
  kv::host::SoundSettings settings = kv::host::CurrentSoundSettings();
  // The host's default frame base is set to 25, so a sequence without "framebase" stores handles
  // of 25 instead of 30.
  settings.default_frame_base = 25;
  kv::host::SetSoundSettings(settings);
  Open({kTone}, {ToneSequence("No Base", true, false)}, "No Base");
  Run(R"({"dialogs": {"8020": [{"press": "cancel"}]}})");
  EXPECT_EQ(ReadStored().handles, 25);
}

TEST_F(DruvanEntry, ConfirmedDialogValuesAreStored) {
  Open({kTone}, {ToneSequence("With Audio")}, "With Audio");
  // The file dialog is cancelled after OK is pressed, yet the chosen values (item 5 giving 96000,
  // item 2 giving 24, cross-fades off, pan on) are already stored. Levels, left untouched, keep
  // their default of 0.
  Run(R"({"dialogs": {"8020": [
      {"choose": "sampleRateIndex", "item": 5}, {"choose": "sampleSizeIndex", "item": 2},
      {"set": "includeXFades", "value": false}, {"set": "includePan", "value": true},
      {"press": "ok"}]},
      "files": [{"cancel": true}]})");
  const Stored s = ReadStored();
  EXPECT_EQ(s.rate, 96000.0f);
  EXPECT_EQ(s.size, 24);
  EXPECT_EQ(s.xfades, 0);
  EXPECT_EQ(s.levels, 0);
  EXPECT_EQ(s.pan, 1);
}

struct DefaultCase {
  const char* name;
  bool present;
  bool create;
  int32_t answer;
  // after -1 means the key must still be missing when read back.
  int32_t after;  // the value read back afterwards; -1: still absent
};
const DefaultCase kDefaults[] = {
    {"PresentIsRead", true, true, 0, 7},
    {"AbsentIsWritten", false, true, 0, 3},
    {"AbsentWithoutCreateIsNoError", false, false, 0, -1},
};

class DruvanOrWriteDefault : public druvan_test::DruvanTest,
                             public ::testing::WithParamInterface<DefaultCase> {};

// GetOrWriteDefault leaves a present key alone (7 reads back as 7). It writes the caller's value
// when the key is absent and create is 1 (3 reads back as 3). When create is 0 it answers 0 and
// leaves the key absent.
TEST_P(DruvanOrWriteDefault, ReadsOrWrites) {
  const DefaultCase& c = GetParam();
  QVRef<QVDictInt> node(QVDictCreate(3));
  ASSERT_TRUE(node);
  if (c.present) {
    const int32_t seven = 7;
    ASSERT_EQ(QVDictSetValue(node.get(), &seven, kQVTypeInt32, "k"), 0);
  }
  int32_t value = 3;
  EXPECT_EQ(GetOrWriteDefault(node.get(), &value, kQVTypeInt32, "k", c.create ? 1 : 0), c.answer);
  int32_t read = -1;
  const int32_t err = QVDictGetValue(node.get(), &read, kQVTypeInt32, "k");
  EXPECT_EQ(err == 0 ? read : -1, c.after);
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanOrWriteDefault, ::testing::ValuesIn(kDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanEntry, ValueOfAnotherTypeIsAnError) {
  QVRef<QVDictInt> node(QVDictCreate(3));
  ASSERT_TRUE(node);
  const float f = 1.0f;
  ASSERT_EQ(QVDictSetValue(node.get(), &f, kQVTypeFloat32, "k"), 0);
  int32_t value = 3;
  // A float stored under "k" and requested as Int32 answers kQVErrWrongType instead of being read
  // or replaced by the default.
  EXPECT_EQ(GetOrWriteDefault(node.get(), &value, kQVTypeInt32, "k", 1), kQVErrWrongType);
}

}  // namespace
