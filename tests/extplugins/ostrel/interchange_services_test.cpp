// The services the data-interchange handler offers its plug-ins: the root and
// default elements, the progress display, the sequence-preset properties and
// the filing of its API objects with the manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extplugins/interface/ZARResults.h"
#include "tests/extplugins/ostrel/interchange_fixture.h"
#include "tests/support/case_names.h"

namespace ostrel_interchange_test {
namespace {

// ---------------------------------------------------------------------------
// Elements.

TEST_F(InterchangeTest, RootElementHoldsTheOpenProjects) {
  // The scope releases the elements the handler hands out once the test body ends, before TearDown
  // counts live host blocks.
  kv::objects::AutoreleaseScope scope;
  ZARHostElementProtocol* root = handler_->retrieveRootElement();
  ASSERT_NE(root, nullptr);
  // SetUp opens one project, so the root holds exactly one child.
  EXPECT_EQ(root->childCount(), 1);
  // Children are counted from 1 here: with a count of 1, index 1 is the only project.
  ZARHostElementProtocol* project = root->childByIndex(1);
  ASSERT_NE(project, nullptr);
  ASSERT_NE(project->name(), nullptr);
  // "Interchange" is the name the project opened from interchange.kvproj in SetUp carries.
  EXPECT_STREQ(project->name(), "Interchange");
}

// One row of the table: the front window to bring forward and the name the default element must
// then have.
struct DefaultCase {
  Front front;
  const char* expected;  // the element's name; null: no element
};

// Each case gets a fresh fixture, so no selection or viewer from another case is still in front.
class DefaultElementTest : public InterchangeTest,
                           public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultElementTest, DefaultElementIsWhatTheFrontWindowShows) {
  // An ASSERT inside BringToFront only leaves that helper, so the check on the next line is what
  // stops the test before the handler is asked about a wrong front.
  BringToFront(GetParam().front);
  ASSERT_FALSE(HasFatalFailure());
  {
    // The inner block releases the element before TearDown clears the selection and the project.
    kv::objects::AutoreleaseScope scope;
    ZARHostElementProtocol* element = handler_->retrieveDefaultElement();
    // A null expected name stands for the case with nothing in front, where the handler must
    // answer no element at all.
    if (GetParam().expected == nullptr) {
      EXPECT_EQ(element, nullptr);
    } else {
      ASSERT_NE(element, nullptr);
      ASSERT_NE(element->name(), nullptr);
      EXPECT_STREQ(element->name(), GetParam().expected);
    }
  }
}

// kShotSelected is left out here and used by the next test. Two selected items give "Shot A", the
// first of the selection. A browser with the bin selected and a browser of the bin both give
// "Footage". Case names come from the Front value alone.
INSTANTIATE_TEST_SUITE_P(
    Fronts, DefaultElementTest,
    ::testing::Values(DefaultCase{Front::kNone, nullptr},
                      // A browser: its first selected item, else the project or bin it shows.
                      DefaultCase{Front::kTwoSelected, "Shot A"},
                      DefaultCase{Front::kProjectBrowser, "Interchange"},
                      DefaultCase{Front::kBinBrowser, "Footage"},
                      DefaultCase{Front::kBinSelected, "Footage"},
                      // A viewer or timeline: the item it shows.
                      DefaultCase{Front::kClipViewer, "Shot B"},
                      DefaultCase{Front::kSequenceViewer, "Cut"},
                      DefaultCase{Front::kTimeline, "Cut"}),
    [](const auto& info) { return kv_test::FieldName(info.param.front); });

TEST_F(InterchangeTest, DefaultElementWithoutRequestDictionariesIsNone) {
  BringToFront(Front::kShotSelected);
  // QVDictCreate is made to fail with the browser of "Shot A" in front; the handler then answers
  // no element instead of "Shot A", and nothing is raised.
  kv::host::InjectFailure("QVDictCreate", 0, 1, 2);
  {
    kv::objects::AutoreleaseScope scope;
    EXPECT_EQ(handler_->retrieveDefaultElement(), nullptr);
  }
  // Clearing here lets the host calls of TearDown run without injected failures.
  kv::host::ClearInjections();
}

// ---------------------------------------------------------------------------
// Progress display.

enum class Op { kOpen, kUpdate, kSegment, kClose };

// One call on the handler's progress display and the answer expected from it.
struct Step {
  Op op;
  int32_t expected;
};

// steps run in order; windows_opened counts the progress windows logged, two for each open that
// succeeds, as the expectations below show.
struct ProgressCase {
  const char* name;
  std::vector<Step> steps;
  std::size_t windows_opened;
};

class ProgressTest : public InterchangeTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ProgressDisplayAnswers) {
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    // -1 stays only if an Op had no case in the switch, and no step expects it.
    int32_t answer = -1;
    switch (step.op) {
      case Op::kOpen:
        answer = handler_->openHostProgressDisplay(10, "Caption", "Text");
        break;
      case Op::kUpdate:
        answer = handler_->updateHostProgressDisplay(3, "Three");
        break;
      case Op::kSegment:
        answer = handler_->setHostProgressDisplaySegmentSize(2);
        break;
      case Op::kClose:
        answer = handler_->closeHostProgressDisplay();
        break;
    }
    // The step index in the message tells which call of a sequence answered wrong.
    EXPECT_EQ(answer, step.expected) << "step " << i;
  }
  // This last close makes sure every case ends with the display shut before the log is counted; on
  // a display already closed it only answers 1, which is ignored here.
  handler_->closeHostProgressDisplay();
  // The opened and closed counts are equal, so each window the display opened was also closed.
  EXPECT_EQ(ProgressLines("opened"), GetParam().windows_opened);
  EXPECT_EQ(ProgressLines("closed"), GetParam().windows_opened);
}

// Calls before any open answer 1 and open no window. A second open while one is open answers 1 and
// adds no window, so OpenTwice logs the 2 windows of the first open only. Whole: after the close,
// a further close and an update both answer 1. Reopen: two opens of two windows each give 4.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ProgressTest,
    ::testing::Values(ProgressCase{"UpdateBeforeOpen", {{Op::kUpdate, 1}}, 0},
                      ProgressCase{"SegmentBeforeOpen", {{Op::kSegment, 1}}, 0},
                      ProgressCase{"CloseBeforeOpen", {{Op::kClose, 1}}, 0},
                      ProgressCase{"OpenTwice", {{Op::kOpen, 0}, {Op::kOpen, 1}}, 2},
                      ProgressCase{"Whole",
                                   {{Op::kOpen, 0},
                                    {Op::kSegment, 0},
                                    {Op::kUpdate, 0},
                                    {Op::kClose, 0},
                                    {Op::kClose, 1},
                                    {Op::kUpdate, 1}},
                                   2},
                      // A display closed can be opened again.
                      ProgressCase{"Reopen", {{Op::kOpen, 0}, {Op::kClose, 0}, {Op::kOpen, 0}}, 4}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST_F(InterchangeTest, UserCancelReachesThePluginAs23) {
  // Null caption and text are accepted by the open.
  ASSERT_EQ(handler_->openHostProgressDisplay(5, nullptr, nullptr), kZARSuccess);
  // The host is set to report a user cancel; the first update below still succeeds and the second
  // reaches the plug-in as kZARCancelled.
  kv::host::CancelAtProgressUpdate(2);
  EXPECT_EQ(handler_->updateHostProgressDisplay(1, nullptr), kZARSuccess);
  EXPECT_EQ(handler_->updateHostProgressDisplay(2, "Two"), kZARCancelled);
  // A cancel does not close the display, so the close afterwards still succeeds.
  EXPECT_EQ(handler_->closeHostProgressDisplay(), kZARSuccess);
}

TEST_F(InterchangeTest, UpdateAnswers1OnAnotherHostFailure) {
  ASSERT_EQ(handler_->openHostProgressDisplay(5, "Caption", "Text"), kZARSuccess);
  // A host failure other than a cancel turns the update into kZARWrongType, and the next line
  // shows the same for the segment size.
  kv::host::InjectFailure("QVProgressUpdate", kQVErrBadArgument);
  EXPECT_EQ(handler_->updateHostProgressDisplay(1, nullptr), kZARWrongType);
  kv::host::InjectFailure("QVProgressSetSegment", kQVErrBadArgument);
  EXPECT_EQ(handler_->setHostProgressDisplaySegmentSize(4), kZARWrongType);
  // Neither failed call closed the display, so closing still answers kZARSuccess.
  EXPECT_EQ(handler_->closeHostProgressDisplay(), kZARSuccess);
}

// The host refusing the caption window, the progress window or a text:
// nothing stays open and a later open works.
struct OpenRefusalCase {
  // The host function to refuse, which of its calls during the open fails, counted from 1, and the
  // windows then logged as opened and closed.
  const char* call;
  uint32_t nth;
  std::size_t windows_opened;
};

class OpenRefusalTest : public InterchangeTest,
                        public ::testing::WithParamInterface<OpenRefusalCase> {};

TEST_P(OpenRefusalTest, RefusedOpenLeavesNoWindow) {
  // Only the named host function is made to fail; the others run as usual.
  kv::host::InjectFailure(GetParam().call, 0, GetParam().nth);
  // Any of these refusals turns the whole open into kZARWrongType.
  EXPECT_EQ(handler_->openHostProgressDisplay(10, "Caption", "Text"), kZARWrongType);
  kv::host::ClearInjections();
  EXPECT_FALSE(handler_->progressDisplayOpen());
  // With the second QVProgressOpen refused, the first window was already up: it is logged once
  // opened and once closed, so the handler shuts what it had opened before failing.
  EXPECT_EQ(ProgressLines("opened"), GetParam().windows_opened);
  EXPECT_EQ(ProgressLines("closed"), GetParam().windows_opened);
  // The failed open left no state behind, so a fresh open succeeds.
  EXPECT_EQ(handler_->openHostProgressDisplay(10, "Caption", "Text"), kZARSuccess);
  EXPECT_EQ(handler_->closeHostProgressDisplay(), kZARSuccess);
}

// A refusal of either QVStringCreate call leaves no window, so in these cases no window was opened
// before the failure.
INSTANTIATE_TEST_SUITE_P(HostCalls, OpenRefusalTest,
                         ::testing::Values(OpenRefusalCase{"QVProgressOpen", 1, 0},
                                           OpenRefusalCase{"QVProgressOpen", 2, 1},
                                           OpenRefusalCase{"QVStringCreate", 1, 0},
                                           OpenRefusalCase{"QVStringCreate", 2, 0}),
                         [](const auto& info) {
                           // The test names join the host call and its position, so each case gets
                           // its own name.
                           return kv_test::FieldsName(info.param.call, info.param.nth);
                         });

// ---------------------------------------------------------------------------
// Properties.

std::string Unarchived(kv::objects::Data* data) {
  // "(none)" and "(not a string)" keep a null answer and a Data that is not an archived string
  // apart in failure messages.
  if (data == nullptr) return "(none)";
  return kv::objects::UnarchiveString(data->Bytes()).value_or("(not a string)");
}

TEST_F(InterchangeTest, SequencePresetNamesAreServedByIndex) {
  const std::vector<kv::host::SequencePreset> presets = kv::host::SequencePresets();
  ASSERT_FALSE(presets.empty());
  // Property objects the handler returns stay alive until the scope ends.
  kv::objects::AutoreleaseScope scope;
  // The services and the registration serve the same properties.
  ZARDataInterchangeServices* services = handler_.get();
  ZARDataInterchangeRegistration* registration = handler_.get();
  EXPECT_EQ(services->countPropertiesByType("sequencePresetName"),
            static_cast<int32_t>(presets.size()));
  EXPECT_EQ(registration->countPropertiesByType("sequencePresetName"),
            static_cast<int32_t>(presets.size()));
  // Indices run from 0: index i yields presets[i].name.
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(Unarchived(services->retrievePropertyWithIndex("sequencePresetName",
                                                             static_cast<int32_t>(i))),
              presets[i].name);
  }
  EXPECT_EQ(Unarchived(registration->retrievePropertyWithIndex("sequencePresetName", 1)),
            presets[1].name);
  // An index equal to the count is past the end and gives null, as -1 does.
  EXPECT_EQ(services->retrievePropertyWithIndex("sequencePresetName",
                                                static_cast<int32_t>(presets.size())),
            nullptr);
  EXPECT_EQ(services->retrievePropertyWithIndex("sequencePresetName", -1), nullptr);
}

TEST_F(InterchangeTest, OnlySequencePresetNamesAreServed) {
  kv::objects::AutoreleaseScope scope;
  // A different type, an empty type and a null type all count 0 and return no property at index 0.
  for (const char* type : {"sequencePresetSequence", "somethingElse", "", (const char*)nullptr}) {
    EXPECT_EQ(handler_->countPropertiesByType(type), 0) << (type ? type : "(null)");
    EXPECT_EQ(handler_->retrievePropertyWithIndex(type, 0), nullptr);
  }
  // Lookup by name returns null even for a preset name that exists.
  EXPECT_EQ(handler_->retrievePropertyWithName("sequencePresetName",
                                               kv::host::SequencePresets().front().name.c_str()),
            nullptr);
}

TEST_F(InterchangeTest, NoPresetsCountNone) {
  // With no presets the count is 0, so index 0 is already past the end.
  kv::host::ClearSequencePresets();
  kv::objects::AutoreleaseScope scope;
  EXPECT_EQ(handler_->countPropertiesByType("sequencePresetName"), 0);
  EXPECT_EQ(handler_->retrievePropertyWithIndex("sequencePresetName", 0), nullptr);
}

// ---------------------------------------------------------------------------
// Filing with the manager.

TEST_F(InterchangeTest, ProtocolsAreFiledWithTheManager) {
  // A fresh manager of the test's own, so only what registerProtocols files is in it.
  const Ref<KVAZARPluginManager> manager =
      Ref<KVAZARPluginManager>::Adopt(new KVAZARPluginManager());
  // The handler is filed as the API of both the services and the registration protocol, and
  // "ZARDataInterchange" joins the manager's plug-in protocols.
  handler_->registerProtocols(manager.get());
  EXPECT_EQ(manager->apiForProtocol(&ZARDataInterchangeServices::ProtocolIdentity()),
            handler_.get());
  EXPECT_EQ(manager->apiForProtocol(&ZARDataInterchangeRegistration::ProtocolIdentity()),
            handler_.get());
  const std::vector<std::string>& protocols = manager->PluginProtocols();
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "ZARDataInterchange"), protocols.end());
  // The handler conforms to all three protocols, the plug-in type handler's among them.
  EXPECT_TRUE(handler_->ConformsTo(ZARDataInterchangeServices::ProtocolIdentity()));
  EXPECT_TRUE(handler_->ConformsTo(ZARDataInterchangeRegistration::ProtocolIdentity()));
  EXPECT_TRUE(handler_->ConformsTo(KVAPluginTypeHandler::ProtocolIdentity()));
}

}  // namespace
}  // namespace ostrel_interchange_test
