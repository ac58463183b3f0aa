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

// A new OMF file in a session of its own, with the sound data kind its tracks take.
struct NewOmf {
  omfSessionHdl_t session = nullptr;
  omfHdl_t file = nullptr;
  omfDDefObj_t sound = nullptr;
};

void CreateOmf(const std::string& path, NewOmf* made) {
  ASSERT_EQ(omfsBeginSession(nullptr, &made->session), OM_ERR_NONE);
  ASSERT_EQ(omfmInit(made->session), OM_ERR_NONE);
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  ASSERT_EQ(omfsCreateFile(&spec.platform, made->session, kOmfRev2x, &made->file), OM_ERR_NONE);
  omfErr_t error = OM_ERR_NONE;
  ASSERT_TRUE(omfiDatakindLookup(made->file, kOmfSoundKind, &made->sound, &error));
}

// How the nested scope on the composition's one track is filled.
enum class Shape { kHoldsItself, kSharesAFiller };

// Writes a composition whose track is one nested scope: holding itself in each of its twelve
// slots (what a damaged file may do; the toolkit's own calls refuse it), or holding one filler
// in two slots.
void WriteComposition(const std::string& path, Shape shape) {
  NewOmf made;
  CreateOmf(path, &made);
  if (::testing::Test::HasFatalFailure()) return;
  omfHdl_t file = made.file;
  omfDDefObj_t sound = made.sound;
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
  ASSERT_EQ(omfsEndSession(made.session), OM_ERR_NONE);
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

// A composition of `clips` source clips, each from a master mob of its own ("Take N"; take 0
// named with `long_name` bytes), whose header lists the composition and take 0 `extra` more
// times: what a damaged or hostile file may do.
void WriteListedAgain(const std::string& path, int clips, int extra, std::size_t long_name) {
  NewOmf made;
  CreateOmf(path, &made);
  if (::testing::Test::HasFatalFailure()) return;
  omfHdl_t file = made.file;
  omfDDefObj_t sound = made.sound;
  omfSegObj_t sequence = nullptr;
  ASSERT_EQ(omfiSequenceNew(file, sound, &sequence), OM_ERR_NONE);
  omfMobObj_t first_take = nullptr;
  for (int i = 0; i < clips; ++i) {
    const std::string name = i == 0 ? std::string(long_name, 'x') : "Take " + std::to_string(i);
    omfMobObj_t take = nullptr;
    ASSERT_EQ(omfmMasterMobNew(file, name.c_str(), 1, &take), OM_ERR_NONE);
    if (i == 0) first_take = take;
    omfSourceRef_t ref{};
    ASSERT_EQ(omfiMobGetMobID(file, take, &ref.sourceID), OM_ERR_NONE);
    ref.sourceTrackID = 1;
    omfSegObj_t clip = nullptr;
    ASSERT_EQ(omfiSourceClipNew(file, sound, 10, ref, &clip), OM_ERR_NONE);
    ASSERT_EQ(omfiSequenceAppendCpnt(file, sequence, clip), OM_ERR_NONE);
  }
  omfMobObj_t mob = nullptr;
  ASSERT_EQ(omfiCompMobNew(file, "Cut", 1, &mob), OM_ERR_NONE);
  omfMSlotObj_t slot = nullptr;
  ASSERT_EQ(
      omfiMobAppendNewTrack(file, mob, omfRational_t{48000, 1}, sequence, 0, 1, "Audio 1", &slot),
      OM_ERR_NONE);
  for (int i = 0; i < extra; ++i) {
    ASSERT_EQ(omfpAppendObjRef(file->head, "OMFI:HEAD:Mobs", mob), OM_ERR_NONE);
    ASSERT_EQ(omfpAppendObjRef(file->head, "OMFI:HEAD:Mobs", first_take), OM_ERR_NONE);
  }
  ASSERT_EQ(omfsCloseFile(file), OM_ERR_NONE);
  ASSERT_EQ(omfsEndSession(made.session), OM_ERR_NONE);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Each mob is summarised once however often the header lists it, every clip names its mob, and
// a name of any length is printed cut to a fixed length: the summary of a file keeps in
// proportion to it.
TEST(MobsListedAgain, AreSummarisedOnceWithTheirNamesCut) {
  const std::string dir = ScratchDir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/listed-again.omf";
  constexpr int kClips = 300;
  WriteListedAgain(path, kClips, 200, 300000);
  if (HasFatalFailure()) return;
  std::string printed;
  EXPECT_EQ(Summarise(path, dir + "/summary.txt", &printed), 0);
  EXPECT_NE(printed.find("\n" + std::to_string(kClips + 1) + " mobs\n"), std::string::npos)
      << printed.substr(0, 2000);
  EXPECT_EQ(Count(printed, "composition \"Cut\"\n"), 1u);
  EXPECT_EQ(Count(printed, " of \"" + std::string(256, 'x') + "...\" from 0\n"), 1u);
  for (int i = 1; i < kClips; ++i) {
    EXPECT_EQ(Count(printed, " of \"Take " + std::to_string(i) + "\" from 0\n"), 1u) << i;
  }
  EXPECT_EQ(Count(printed, " of \"?\""), 0u);
  EXPECT_LT(printed.size(), 40000u);
  std::filesystem::remove_all(dir);
}

}  // namespace
