// omfsummary prints each component of a composition once: a component that several places
// refer to carries an id where it is printed and is named by that id everywhere else, so a
// file whose nested scope holds itself in every slot is summarised in a few lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/omftoolkit/omftoolkit.h"
#include "platform/omftoolkit/omftoolkit_private.h"
#include "tools/omfsummary/omfsummary.h"

namespace {

constexpr int kSlots = 12;

std::string ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "omfsummary_XXXXXX").string();
  return ::mkdtemp(templ.data()) != nullptr ? templ : std::string();
}

// How the nested scope on the composition's one track is filled.
enum class Shape { kHoldsItself, kSharesAFiller };

// Writes a composition whose track is one nested scope: holding itself in each of its twelve
// slots (what a damaged file may do; the toolkit's own calls refuse it), or holding one filler
// in two slots.
void WriteComposition(const std::string& path, Shape shape) {
  omfSessionHdl_t session = nullptr;
  ASSERT_EQ(omfsBeginSession(nullptr, &session), OM_ERR_NONE);
  ASSERT_EQ(omfmInit(session), OM_ERR_NONE);
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  omfHdl_t file = nullptr;
  ASSERT_EQ(omfsCreateFile(&spec.platform, session, kOmfRev2x, &file), OM_ERR_NONE);
  omfErr_t error = OM_ERR_NONE;
  omfDDefObj_t sound = nullptr;
  ASSERT_TRUE(omfiDatakindLookup(file, kOmfSoundKind, &sound, &error));
  omfMobObj_t mob = nullptr;
  ASSERT_EQ(omfiCompMobNew(file, "Loop", 1, &mob), OM_ERR_NONE);
  omfSegObj_t nest = nullptr;
  ASSERT_EQ(omfiNestedScopeNew(file, sound, 10, &nest), OM_ERR_NONE);
  if (shape == Shape::kHoldsItself) {
    for (int i = 0; i < kSlots; ++i) {
      ASSERT_EQ(omfpAppendObjRef(nest, "OMFI:NEST:Slots", nest), OM_ERR_NONE);
    }
  } else {
    omfSegObj_t filler = nullptr;
    ASSERT_EQ(omfiFillerNew(file, sound, 10, &filler), OM_ERR_NONE);
    ASSERT_EQ(omfiNestedScopeAppendSlot(file, nest, filler), OM_ERR_NONE);
    ASSERT_EQ(omfpAppendObjRef(nest, "OMFI:NEST:Slots", filler), OM_ERR_NONE);
  }
  omfMSlotObj_t slot = nullptr;
  ASSERT_EQ(omfiMobAppendNewTrack(file, mob, omfRational_t{48000, 1}, nest, 0, 1, "Audio 1", &slot),
            OM_ERR_NONE);
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);
  ASSERT_EQ(omfsEndSession(session), OM_ERR_NONE);
}

// omfsummary's run on path: its exit status and what it printed.
int Summarise(const std::string& path, const std::string& out, std::string* printed) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  const char* const argv[] = {"omfsummary", path.c_str(), nullptr};
  const int status = omfsummaryMain(2, argv);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::ifstream in(out, std::ios::binary);
  printed->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return status;
}

std::vector<std::string> TrackLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = text.find("  track 1 ");
  if (at == std::string::npos) return lines;
  at = text.find('\n', at) + 1;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.rfind("    ", 0) != 0) break;
    lines.push_back(line);
  }
  return lines;
}

struct ShapeCase {
  const char* what;
  Shape shape;
  std::vector<std::string> lines;  // the track's component lines
};

const ShapeCase kShapes[] = {
    {"a scope that holds itself in every slot",
     Shape::kHoldsItself,
     {"    NEST 10 #1", "      NEST #1 again", "      NEST #1 again", "      NEST #1 again",
      "      NEST #1 again", "      NEST #1 again", "      NEST #1 again", "      NEST #1 again",
      "      NEST #1 again", "      NEST #1 again", "      NEST #1 again", "      NEST #1 again",
      "      NEST #1 again"}},
    {"a filler in two slots of a scope",
     Shape::kSharesAFiller,
     {"    NEST 10", "      FILL 10 #1", "      FILL #1 again"}},
};

class ComponentsTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ComponentsTest, EachComponentIsPrintedOnceAndNamedByIdAfterwards) {
  const std::string dir = ScratchDir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/loop.omf";
  WriteComposition(path, GetParam().shape);
  if (HasFatalFailure()) return;
  std::string printed;
  EXPECT_EQ(Summarise(path, dir + "/summary.txt", &printed), 0);
  EXPECT_EQ(TrackLines(printed), GetParam().lines) << printed;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ComponentsTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) {
                           return info.param.shape == Shape::kHoldsItself ? "HoldsItself"
                                                                          : "SharesAFiller";
                         });

}  // namespace
