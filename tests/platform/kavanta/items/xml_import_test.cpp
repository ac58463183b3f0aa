// Interchange XML read back into items: a sequence and a bin exported, imported and exported
// again give the same document; what cannot be read as interchange XML adds nothing.
#include <gtest/gtest.h>

#include <string>

#include "host/QVHost.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/shell_output.h"

namespace {

std::string TextOfBlock(void* xml) {
  std::string text(static_cast<const char*>(xml), QVMemoryPtrGetSize(xml));
  QVMemoryPtrRelease(xml);
  return text;
}

// The item's XML, "" when the export failed.
std::string ExportOf(QVDictInt* item) {
  void* xml = nullptr;
  if (QVXMLExportItem(item, "kvaml", 4.0, 0, &xml) != 0) return "";
  return TextOfBlock(xml);
}

// What xmllint says of the file: "" when it reads it as well-formed XML.
std::string LintErrors(const std::string& path) {
  const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout '" + path + "' 2>&1");
  return lint.status == 0 ? "" : "status " + std::to_string(lint.status) + ": " + lint.output;
}

// What xmllint answers for an XPath expression, without its line end.
std::string XPath(const std::string& path, const std::string& expression) {
  std::string out = kv_test::ShellOutput("xmllint --xpath '" + expression + "' '" + path + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int32_t ChildCount(QVDictInt* node) {
  int32_t n = -1;
  QVDictCountAtPath(node, 0, &n, "children", 0);
  return n;
}

QVDictInt* Clip(const char* name, QVFileRec* file) {
  QVDictInt* clip = QVDictCreate(4);
  const int32_t subtype = 4;
  const double duration = 120.0;
  const int32_t base = 25;
  const bool ntsc = false;
  EXPECT_EQ(QVDictSetValues(clip, 0, "name", &name, kQVTypeString, "subtype", &subtype,
                            kQVTypeInt32, "duration", &duration, kQVTypeFloat64, "framebase", &base,
                            kQVTypeInt32, "ntscrate", &ntsc, kQVTypeBool, 0),
            0);
  if (file != nullptr) {
    EXPECT_EQ(QVDictSetValue(clip, &file, kQVTypeFileRec, "file"), 0);
  }
  return clip;
}

class XmlImport : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    ASSERT_EQ(kv::host::OpenProject(KV_EXAMPLES_DIR "/edl-demo.kvproj", project_.out()), 0);
    sequence_ = QVRef<QVDictInt>(kv::host::FindItemByName(project_.get(), "Harbour Story"));
    ASSERT_TRUE(sequence_);
  }
  void TearDown() override {
    sequence_.reset();
    project_.reset();
    kvtest::HostTest::TearDown();
  }

  // Imports the text; *node a new reference; the call's answer.
  static int32_t Import(const std::string& text, QVDictInt* parent, QVRef<QVDictInt>* node) {
    return QVXMLImportData(text.data(), static_cast<int32_t>(text.size()), 0, parent, node->out());
  }

  // The bin "Selects": the sequence, a clip of a movie file, a clip of offline media and the bin
  // "Inner" holding one more clip. A new reference, placed in the project.
  QVDictInt* MakeBin() {
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(KV_EXAMPLES_DIR "/media/Gulls.mov", &spec), 0);
    QVRef<QVFileRec> online;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, online.out()), 0);
    QVFileSpec lost{};
    EXPECT_EQ(kv::files::SetSpecName(&lost, "Lost Tape.mov", true), 0);
    lost.kind = kQVFileSpecOffline;
    QVRef<QVFileRec> offline;
    EXPECT_EQ(QVFileRecFromFileSpec(&lost, nullptr, 0, offline.out()), 0);
    QVDictInt* bin = QVBinCreate("Selects");
    QVRef<QVDictInt> inner(QVBinCreate("Inner & Co"));
    QVRef<QVDictInt> gulls(Clip("Gulls", online.get()));
    QVRef<QVDictInt> lost_clip(Clip("Lost", offline.get()));
    QVRef<QVDictInt> deep(Clip("Deep", nullptr));
    for (auto [holder, item] : {std::pair{inner.get(), deep.get()},
                                {bin, sequence_.get()},
                                {bin, gulls.get()},
                                {bin, lost_clip.get()},
                                {bin, inner.get()},
                                {project_.get(), bin}}) {
      EXPECT_EQ(QVDictSetValueAtPath(holder, &item, kQVTypeDict, "children", -1, 0), 0);
    }
    return bin;
  }

  QVRef<QVDictInt> project_;
  QVRef<QVDictInt> sequence_;
};

TEST_F(XmlImport, ASequenceExportedAndImportedExportsTheSameDocument) {
  const std::string first = ExportOf(sequence_.get());
  ASSERT_FALSE(first.empty());
  const int32_t before = ChildCount(project_.get());
  QVRef<QVDictInt> imported;
  ASSERT_EQ(Import(first, project_.get(), &imported), 0);
  EXPECT_NE(imported.get(), sequence_.get());
  EXPECT_EQ(ChildCount(project_.get()), before + 1);
  QVDictInt* last = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(project_.get(), &last, kQVTypeDict, "children", before + 1, 0), 0);
  EXPECT_EQ(last, imported.get());
  QVMemoryPtrRelease(last);
  EXPECT_EQ(ExportOf(imported.get()), first);
  // The imported items play the same shared media records as the original ones.
  QVItemSpec spec{};
  ASSERT_EQ(QVItemSpecMake(&spec, 1, 1, 1), 0);
  QVRef<QVFileRec> original(QVReaderGetFileRec(sequence_.get(), &spec, 0));
  QVRef<QVFileRec> copy(QVReaderGetFileRec(imported.get(), &spec, 0));
  ASSERT_TRUE(original);
  EXPECT_EQ(copy.get(), original.get());
}

TEST_F(XmlImport, ABinRoundTripsWithEverythingInIt) {
  QVRef<QVDictInt> bin(MakeBin());
  const std::string first = ExportOf(bin.get());
  ASSERT_FALSE(first.empty());
  const std::string path = root_ + "/output/bin.xml";
  kvtest::WriteFile(path, first);
  EXPECT_EQ(LintErrors(path), "");
  const auto xpath = [&](const std::string& expression) { return XPath(path, expression); };
  EXPECT_EQ(xpath("string(/kvaml/bin/name)"), "Selects");
  EXPECT_EQ(xpath("count(/kvaml/bin/children/*)"), "4");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/sequence/name)"), "Harbour Story");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/bin/name)"), "Inner & Co");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/bin/children/clip/name)"), "Deep");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/clip[2]/file/name)"), "Lost Tape.mov");
  // Without a parent the new bin lies in no project.
  const int32_t before = ChildCount(project_.get());
  QVRef<QVDictInt> imported;
  ASSERT_EQ(Import(first, nullptr, &imported), 0);
  EXPECT_EQ(ChildCount(project_.get()), before);
  EXPECT_EQ(ChildCount(imported.get()), 4);
  EXPECT_EQ(ExportOf(imported.get()), first);
}

TEST_F(XmlImport, AClipIsReadBackWithItsRateAndMedia) {
  QVRef<QVDictInt> bin(MakeBin());
  QVRef<QVDictInt> gulls(kv::host::FindItemByName(bin.get(), "Gulls"));
  const std::string first = ExportOf(gulls.get());
  QVRef<QVDictInt> imported;
  ASSERT_EQ(Import(first, bin.get(), &imported), 0);
  int32_t subtype = 0;
  int32_t base = 0;
  ASSERT_EQ(QVDictGetValues(imported.get(), 0, "subtype", &subtype, kQVTypeInt32, "framebase",
                            &base, kQVTypeInt32, 0),
            0);
  EXPECT_EQ(subtype, 4);
  EXPECT_EQ(base, 25);
  EXPECT_EQ(ExportOf(imported.get()), first);
  EXPECT_EQ(ChildCount(bin.get()), 5);
}

// Clips of a telecine log count from their takes' own start timecodes: each is read as the
// clip's, and the bin's export writes the same document again.
TEST_F(XmlImport, AClipsOwnStartTimecodeIsReadAndWrittenAgain) {
  const std::string text =
      kvtest::ReadFile(KV_TEST_DATA "/kavanta/interchange_xml/bin-clips-start-timecode.xml");
  QVRef<QVDictInt> bin;
  ASSERT_EQ(Import(text, nullptr, &bin), 0);
  const struct {
    const char* name;
    double frames;  // 01:00:00;00 and 01:00:26;20 in drop-frame counting
  } takes[] = {{"A001 4-2", 107892.0}, {"A001 4-3", 108692.0}};
  for (const auto& take : takes) {
    QVRef<QVDictInt> clip(kv::host::FindItemByName(bin.get(), take.name));
    ASSERT_TRUE(clip) << take.name;
    QVTimecodeRec tc{};
    ASSERT_EQ(QVTimecodeGetForClip(clip.get(), nullptr, kQVTimecodeOfClip, &tc, 0, 0), 0);
    EXPECT_EQ(tc.frames, take.frames) << take.name;
    EXPECT_EQ(tc.displayFormat, kQVTimecodeDrop) << take.name;
  }
  EXPECT_EQ(ExportOf(bin.get()), text);
}

// A bin whose items stand straight under <bin> (as older converters of telecine logs write one),
// with or beside <children>, holds them all in the order they stand; its export puts them under
// <children>.
TEST_F(XmlImport, ItemsStraightUnderABinAreReadInTheirOrder) {
  const std::string text =
      kvtest::ReadFile(KV_TEST_DATA "/kavanta/interchange_xml/bin-clips-without-children.xml");
  QVRef<QVDictInt> bin;
  ASSERT_EQ(Import(text, nullptr, &bin), 0);
  EXPECT_EQ(ChildCount(bin.get()), 3);
  const std::string path = root_ + "/output/straight.xml";
  kvtest::WriteFile(path, ExportOf(bin.get()));
  EXPECT_EQ(LintErrors(path), "");
  const auto xpath = [&](const std::string& expression) { return XPath(path, expression); };
  EXPECT_EQ(xpath("count(/kvaml/bin/children/*)"), "3");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/*[1]/name)"), "A001 4-2");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/bin/name)"), "inner");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/bin/children/clip/name)"), "A001 4-3");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/*[3]/name)"), "A001 4-4");
  EXPECT_EQ(xpath("string(/kvaml/bin/children/clip[1]/timecode/string)"), "01:00:00;00");
}

// A bin brought in line with interchange XML (as Telvira's synchronisation is) matches its items
// by kind and name, a master clip as the clip it is written as: its own export changes nothing,
// an item it lacks is added, and a clip or sequence the document tells otherwise is kept and
// named.
TEST_F(XmlImport, ABinBroughtInLineAddsWhatItLacksAndNamesWhatItKeeps) {
  QVRef<QVDictInt> bin(MakeBin());
  QVRef<QVDictInt> lost(kv::host::FindItemByName(bin.get(), "Lost"));
  const int32_t master = 5;
  ASSERT_EQ(QVDictSetValue(lost.get(), &master, kQVTypeInt32, "subtype"), 0);
  const std::string own = ExportOf(bin.get());
  ASSERT_FALSE(own.empty());
  const auto changed = [&own](const std::string& from, const std::string& to) {
    const std::size_t at = own.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? own : own.substr(0, at) + to + own.substr(at + from.size());
  };
  const struct {
    const char* what;
    std::string xml;
    int32_t added;
    std::vector<std::string> kept;
  } cases[] = {
      {"its own export", own, 0, {}},
      {"a clip of another length",
       changed("<name>Deep</name><duration>120</duration>",
               "<name>Deep</name><duration>99</duration>"),
       0,
       {"the clip \u201cDeep\u201d"}},
      {"a sequence of another name",
       changed("<name>Harbour Story</name>", "<name>Harbour Tale</name>"),
       1,
       {}},
      {"a sequence cut otherwise",
       changed("<in>30</in>", "<in>31</in>"),
       0,
       {"the sequence \u201cHarbour Story\u201d"}},
  };
  for (const auto& c : cases) {
    const int32_t before = ChildCount(bin.get());
    kvh::XMLMergeResult result;
    ASSERT_EQ(kvh::XMLMergeData(c.xml.data(), static_cast<int32_t>(c.xml.size()), project_.get(),
                                &result),
              0)
        << c.what;
    EXPECT_EQ(result.added, c.added) << c.what;
    EXPECT_EQ(result.kept, c.kept) << c.what;
    EXPECT_EQ(ChildCount(bin.get()), before + c.added) << c.what;
  }
  // What was kept stays as the bin had it.
  QVRef<QVDictInt> deep(kv::host::FindItemByName(bin.get(), "Deep"));
  EXPECT_NE(ExportOf(deep.get()).find("<duration>120</duration>"), std::string::npos);
}

// Names hold any bytes: the document stays well formed and reads back as the name, with U+FFFD
// for what no document can hold.
TEST_F(XmlImport, AnyNameIsWrittenWellFormedAndReadsBack) {
  struct Row {
    const char* name;
    const char* read_back;
  };
  const Row rows[] = {
      {"Tab\tand\nline", "Tab\tand\nline"},
      {"Carriage\rreturn", "Carriage\rreturn"},  // a bare one would read back as a line feed
      {"Bell\x07", "Bell\xEF\xBF\xBD"},
      {"Byte \xFF alone", "Byte \xEF\xBF\xBD alone"},
      {"Cut \xC3", "Cut \xEF\xBF\xBD"},
      {"Non\xEF\xBF\xBE char", "Non\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD char"},
      {"Caf\xC3\xA9 \xF0\x9F\x8E\xAC", "Caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
  };
  const std::string path = root_ + "/output/name.xml";
  for (const Row& r : rows) {
    QVRef<QVDictInt> clip(Clip(r.name, nullptr));
    const std::string text = ExportOf(clip.get());
    kvtest::WriteFile(path, text);
    EXPECT_EQ(LintErrors(path), "") << r.name;
    QVRef<QVDictInt> imported;
    ASSERT_EQ(Import(text, nullptr, &imported), 0) << r.name;
    char* name = nullptr;
    ASSERT_EQ(QVDictGetValue(imported.get(), &name, kQVTypeString, "name"), 0);
    EXPECT_STREQ(name, r.read_back);
    QVMemoryPtrRelease(name);
    EXPECT_EQ(ExportOf(imported.get()), text) << r.name;
  }
}

struct UnreadableCase {
  const char* name;
  const char* text;
};
const UnreadableCase kUnreadable[] = {
    {"NotWellFormed", "<kvaml version=\"4\"><sequence><name>x</sequence></kvaml>"},
    {"Empty", ""},
    {"AnotherRoot", "<xmeml version=\"4\"><sequence><name>x</name></sequence></xmeml>"},
    {"NoItem", "<kvaml version=\"4\"><project><name>x</name></project></kvaml>"},
    {"NumberThatIsNoNumber", "<kvaml><clip><name>x</name><duration>ten</duration></clip></kvaml>"},
    {"TruthThatIsNoTruth",
     "<kvaml><clip><rate><ntsc>yes</ntsc><timebase>30</timebase></rate></clip></kvaml>"},
    {"TimecodeBeyondItsRate",
     "<kvaml><sequence><timecode><rate><ntsc>FALSE</ntsc><timebase>25</timebase></rate>"
     "<string>01:00:00:25</string><displayformat>NDF</displayformat></timecode></sequence>"
     "</kvaml>"},
    {"DropFrameAt25",
     "<kvaml><sequence><timecode><rate><ntsc>FALSE</ntsc><timebase>25</timebase></rate>"
     "<string>01:00:00;00</string><displayformat>DF</displayformat></timecode></sequence>"
     "</kvaml>"},
    // Items count their frames at 24, 25, 30 or 60 a second only, clips as sequences.
    {"ClipAtARateNoItemCountsAt",
     "<kvaml><clip><rate><ntsc>FALSE</ntsc><timebase>50</timebase></rate></clip></kvaml>"},
    // Entity declarations are refused: no document can grow by expanding them.
    {"EntityDeclaration",
     "<!DOCTYPE kvaml [<!ENTITY a \"aaaaaaaa\">]><kvaml><clip><name>&a;</name></clip></kvaml>"},
};

// A rate no timecode counts at (29 fps NTSC) would be written again as the rate of the
// sequence's start timecode, which no import reads: it is refused on the first import already.
TEST_F(XmlImport, ARateNoTimecodeCountsAtIsRefusedOnTheFirstImport) {
  const std::string text = kvtest::ReadFile(
      KV_TEST_DATA "/kavanta/interchange_xml/sequence-rate-no-timecode-counts.xml");
  ASSERT_NE(text.find("<timebase>29</timebase>"), std::string::npos);
  const int32_t before = ChildCount(project_.get());
  QVRef<QVDictInt> imported;
  EXPECT_EQ(Import(text, project_.get(), &imported), kQVErrGeneral);
  EXPECT_FALSE(imported);
  EXPECT_EQ(ChildCount(project_.get()), before);
}

// Every rate an item is read at, NTSC or not, gives a sequence whose export, with the start
// timecode it adds at that rate, is read back into the same document.
struct ItemRateCase {
  const char* timebase;
  const char* ntsc;
};
const ItemRateCase kItemRates[] = {{"24", "FALSE"}, {"24", "TRUE"},  {"25", "FALSE"},
                                   {"25", "TRUE"},  {"30", "FALSE"}, {"30", "TRUE"},
                                   {"60", "FALSE"}, {"60", "TRUE"}};

class XmlImportRates : public XmlImport, public ::testing::WithParamInterface<ItemRateCase> {};

TEST_P(XmlImportRates, ReadBackTheirOwnExport) {
  const std::string text = std::string("<kvaml version=\"4\"><sequence><name>Story</name>") +
                           "<duration>150</duration><rate><ntsc>" + GetParam().ntsc +
                           "</ntsc><timebase>" + GetParam().timebase +
                           "</timebase></rate></sequence></kvaml>";
  QVRef<QVDictInt> first;
  ASSERT_EQ(Import(text, nullptr, &first), 0);
  const std::string exported = ExportOf(first.get());
  EXPECT_NE(exported.find(std::string("<timecode><rate><ntsc>") + GetParam().ntsc +
                          "</ntsc><timebase>" + GetParam().timebase + "</timebase></rate>"),
            std::string::npos)
      << exported;
  QVRef<QVDictInt> again;
  ASSERT_EQ(Import(exported, nullptr, &again), 0) << exported;
  EXPECT_EQ(ExportOf(again.get()), exported);
}

INSTANTIATE_TEST_SUITE_P(Rates, XmlImportRates, ::testing::ValuesIn(kItemRates),
                         [](const auto& info) {
                           return std::string("Base") + info.param.timebase +
                                  (std::string(info.param.ntsc) == "TRUE" ? "Ntsc" : "");
                         });

class XmlImportUnreadable : public XmlImport,
                            public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(XmlImportUnreadable, AddsNothing) {
  const int32_t before = ChildCount(project_.get());
  QVRef<QVDictInt> imported;
  EXPECT_EQ(Import(GetParam().text, project_.get(), &imported), kQVErrGeneral);
  EXPECT_FALSE(imported);
  EXPECT_EQ(ChildCount(project_.get()), before);
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlImportUnreadable, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// Bins nested one inside the other: a few levels are read, levels beyond any browser are not.
TEST_F(XmlImport, BinsNestedTooDeepAreRefused) {
  const auto nested = [](int levels) {
    std::string open;
    std::string close;
    for (int i = 0; i < levels; ++i) {
      open += "<bin><children>";
      close += "</children></bin>";
    }
    return "<kvaml>" + open + close + "</kvaml>";
  };
  QVRef<QVDictInt> imported;
  EXPECT_EQ(Import(nested(12), nullptr, &imported), 0);
  EXPECT_EQ(Import(nested(300), nullptr, &imported), kQVErrGeneral);
  EXPECT_FALSE(imported);
}

TEST_F(XmlImport, BadArgumentsAreRefused) {
  const std::string text = ExportOf(sequence_.get());
  QVRef<QVDictInt> list(QVDictCreateList(0, 4, 0));
  QVDictInt* node = reinterpret_cast<QVDictInt*>(1);
  EXPECT_EQ(QVXMLImportData(nullptr, 10, 0, nullptr, &node), kQVErrBadArgument);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(QVXMLImportData(text.data(), -1, 0, nullptr, &node), kQVErrBadArgument);
  EXPECT_EQ(QVXMLImportData(text.data(), static_cast<int32_t>(text.size()), 1, nullptr, &node),
            kQVErrBadArgument);
  EXPECT_EQ(QVXMLImportData(text.data(), static_cast<int32_t>(text.size()), 0, list.get(), &node),
            kQVErrBadArgument);
  EXPECT_EQ(QVXMLImportData(text.data(), static_cast<int32_t>(text.size()), 0, nullptr, nullptr),
            kQVErrBadArgument);
  int32_t count = -1;
  ASSERT_EQ(QVDictCountAtPath(list.get(), 0, &count, 0), 0);
  EXPECT_EQ(count, 0);
}

// --- dictionaries --------------------------------------------------------------------------

class XmlDictExport : public kvtest::HostTest {};

TEST_F(XmlDictExport, APresetReadsBackThroughXmllint) {
  QVRef<QVDictInt> preset(QVPresetGetByName(1, "DV PAL 48 kHz"));
  ASSERT_TRUE(preset);
  const char* odd = "odd key <1>";
  const char* value = "a & b";
  ASSERT_EQ(QVDictSetValue(preset.get(), &value, kQVTypeString, odd), 0);
  void* xml = nullptr;
  ASSERT_EQ(QVXMLExportDict(preset.get(), QVDictMakeKey("kvaml"), 1.0, &xml), 0);
  const std::string path = root_ + "/output/preset.xml";
  kvtest::WriteFile(path, TextOfBlock(xml));
  EXPECT_EQ(LintErrors(path), "");
  struct Row {
    const char* expression;
    const char* answer;
  };
  const Row rows[] = {
      {"string(/kvaml/@version)", "1"},
      {"string(/kvaml/name)", "DV PAL 48 kHz"},
      {"string(/kvaml/thePreset/final/framebase)", "25"},
      {"string(/kvaml/thePreset/final/ntscrate)", "FALSE"},
      {"string(/kvaml/thePreset/final/sampleRate)", "48000"},
      {"string(/kvaml/thePreset/final/VZAudioFormat/audioDepth)", "16"},
      {"string(/kvaml/entry[@key=\"odd key <1>\"])", "a & b"},
  };
  for (const Row& r : rows) EXPECT_EQ(XPath(path, r.expression), r.answer) << r.expression;
}

TEST_F(XmlDictExport, ListsAreItemsAndOtherRootsOrVersionsAreRefused) {
  QVRef<QVDictInt> dict(QVDictCreate(4));
  const int32_t a = 7;
  const int32_t b = 8;
  QVRef<QVDictInt> list(QVDictCreateList(kQVTypeInt32, 2, 0));
  ASSERT_EQ(QVDictSetValue(list.get(), &a, kQVTypeInt32, -1), 0);
  ASSERT_EQ(QVDictSetValue(list.get(), &b, kQVTypeInt32, -1), 0);
  QVDictInt* l = list.get();
  ASSERT_EQ(QVDictSetValue(dict.get(), &l, kQVTypeDict, "numbers"), 0);
  void* xml = nullptr;
  ASSERT_EQ(QVXMLExportDict(dict.get(), "kvaml", -1.0, &xml), 0);
  EXPECT_NE(TextOfBlock(xml).find("<numbers><item>7</item><item>8</item></numbers>"),
            std::string::npos);
  xml = reinterpret_cast<void*>(1);
  EXPECT_EQ(QVXMLExportDict(dict.get(), "fcpxml", 1.0, &xml), kQVErrBadArgument);
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(QVXMLExportDict(dict.get(), "kvaml", 4.0, &xml), kQVErrBadArgument);
  EXPECT_EQ(QVXMLExportDict(nullptr, "kvaml", 1.0, &xml), kQVErrBadArgument);
  EXPECT_EQ(QVXMLExportDict(dict.get(), "kvaml", 1.0, nullptr), kQVErrBadArgument);
}

}  // namespace
