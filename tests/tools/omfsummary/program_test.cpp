// The omfsummary program as a user runs it: --help and --version, usage errors, and a file it
// cannot summarise named on standard error with a reason that tells the cases apart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;

// status starts at -1, so it is only 0, 1 or 2 when the run actually reported one.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets a fresh temporary directory from mkdtemp, and TearDown removes it. The error_code
// overload means a failed removal is ignored rather than thrown.
class OmfsummaryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "omfsummary_program_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs the program through the shell, with standard error redirected into err.txt in this test's
  // directory and standard output taken from the shell run, so callers must quote any path they
  // pass in args.
  Outcome Summarise(const std::string& args) const {
    const kv_test::ShellRun r =
        kv_test::RunShell(KV_OMFSUMMARY_PROGRAM " " + args + " 2>'" + dir_ + "/err.txt'");
    return Outcome{r.status, r.output, Read(dir_ + "/err.txt")};
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string dir_;
};

TEST_F(OmfsummaryProgramTest, HelpAndVersionGoToStandardOutput) {
  Outcome r = Summarise("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* text : {"usage: omfsummary FILE", "--help", "--version", "Exit status:"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  r = Summarise("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("omfsummary ", 0), 0u) << r.out;
}

TEST_F(OmfsummaryProgramTest, UsageErrorsGoToStandardErrorWithStatus2) {
  // These are the three usage errors: no file at all, an unknown option, and more than one file.
  // Each one must exit with status 2 and print nothing on standard output.
  for (const std::string args : {"", "--bogus", "a.omf b.omf"}) {
    const Outcome r = Summarise(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err.rfind("omfsummary: ", 0), 0u) << r.err;
  }
}

struct FileCase {
  const char* name;
  const char* reason;
};

class OmfsummaryFileErrorTest : public OmfsummaryProgramTest,
                                public ::testing::WithParamInterface<FileCase> {};

TEST_P(OmfsummaryFileErrorTest, NamesTheFileAndWhy) {
  const std::string name = GetParam().name;
  const std::string path = dir_ + "/" + name;
  // The good file is read for every case. The size check makes sure the damaged and cut-short
  // variants are built from a file long enough to keep its last 24 bytes and to lose its end when
  // halved.
  const std::string good = Read(KV_TEST_DATA "/omf/composition.omf");
  ASSERT_GT(good.size(), 1024u);
  if (name == "folder") {
    fs::create_directories(path);
  } else if (name == "text") {
    Write(path, "Not an interchange file at all.\n");
  } else if (name == "list.edl") {
    Write(path, Read(KV_EXAMPLES_DIR "/edl-import-demo.edl"));
  } else if (name == "damaged.omf") {
    // The container's label kept, what it points at overwritten.
    std::string damaged = good;
    // Every byte except the last 24 is set to 0x5A. For a 2000-byte file, i runs from 0 to 1975,
    // so the bytes the label needs are untouched. The fill byte is the 0x5A named in the expected
    // reason.
    for (std::size_t i = 0; i + 24 < damaged.size(); ++i) damaged[i] = '\x5a';
    Write(path, damaged);
  } else if (name == "cut-short.omf") {
    // Keeping only the first half removes the file's end, so it is refused as having no container
    // label, the same as plain text.
    Write(path, good.substr(0, good.size() / 2));
  } else if (name == "names-itself.omf" || name == "names-past-its-end.omf") {
    // A layer appended to its target: the target value's length made the whole file's (the
    // layer is its own target), or one byte more.
    std::string layered = Read(KV_TEST_DATA "/container/layered.omf");
    const std::string entry("\x02\x09\0\0\0\x1C\0\0\0\x05\0\0\0\0", 14);
    // The entry's four-byte length starts right after the 14 matched bytes, so the test fails
    // early if the fixture no longer holds that sequence.
    const std::size_t at = layered.find(entry);
    ASSERT_NE(at, std::string::npos);
    const std::size_t length = layered.size() + (name == "names-past-its-end.omf" ? 1 : 0);
    // Writes length as four little-endian bytes, lowest byte first, over the value that follows
    // the matched entry.
    for (std::size_t i = 0; i < 4; ++i) layered[at + 14 + i] = static_cast<char>(length >> (8 * i));
    Write(path, layered);
  } else if (name == "repeats.omf") {
    Write(path, Read(KV_TEST_DATA "/container/layer-names-its-base-1000-times.omf"));
  } else if (name == "name-tails.omf") {
    Write(path, Read(KV_TEST_DATA "/container/global-names-tails-of-one-run.omf"));
  }
  // The path is wrapped in single quotes because Summarise passes its arguments through the shell.
  const Outcome r = Summarise("'" + path + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "omfsummary: " + path + ": " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OmfsummaryFileErrorTest,
    ::testing::Values(FileCase{"missing.omf", "No such file or directory"},
                      FileCase{"folder", "not a regular file"},
                      FileCase{"text", "not an OMF file (no container label at its end)"},
                      FileCase{"list.edl", "not an OMF file (no container label at its end)"},
                      FileCase{"cut-short.omf", "not an OMF file (no container label at its end)"},
                      FileCase{
                          "damaged.omf",
                          "damaged OMF file: Invalid TOC code read (0x5A) from TOC in container "
                          "\"damaged.omf\""},
                      FileCase{"names-itself.omf",
                               "damaged OMF file: Target value holds its own layer's TOC in "
                               "container \"names-itself.omf\""},
                      FileCase{"names-past-its-end.omf",
                               "damaged OMF file: Invalid offset or value (0, 605) for TOC value "
                               "entry for container \"names-past-its-end.omf\""},
                      FileCase{"repeats.omf",
                               "damaged OMF file: Value larger than its file in container "
                               "\"repeats.omf\""},
                      FileCase{"name-tails.omf",
                               "damaged OMF file: Names and references larger than their file in "
                               "container \"name-tails.omf\""}),
    [](const auto& info) {
      // Characters that are not alphanumeric become underscores, so "names-itself.omf" becomes the
      // test name "names_itself_omf".
      std::string n = info.param.name;
      for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// A writer's file whose reference lists each begin with their own pairs but run on over the
// bytes after them up to the TOC: the container reads the first lists' pairs and refuses the
// rest, so the summary printed is short of what the file holds, and the run fails with the
// container's reason rather than answer 0.
TEST_F(OmfsummaryProgramTest, AFileReadOnlyInPartFailsWithTheContainersReason) {
  const std::string path = dir_ + "/lists.omf";
  Write(path, Read(KV_TEST_DATA "/omf/reference-lists-share-one-region.omf"));
  const Outcome r = Summarise("'" + path + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "omfsummary: " + path +
                       ": damaged OMF file: Names and references larger than their file in "
                       "container \"lists.omf\"\n");
}

TEST_F(OmfsummaryProgramTest, AnUnreadableFileIsToldFromAMissingOne) {
  // Permission bits do not stop the superuser, so the open would succeed and the expected error
  // could not occur.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  const std::string path = dir_ + "/locked.omf";
  Write(path, Read(KV_TEST_DATA "/omf/composition.omf"));
  // With no permission bits set, opening fails with "Permission denied" instead of "No such file",
  // which is how the two reasons are told apart.
  fs::permissions(path, fs::perms::none);
  const Outcome r = Summarise("'" + path + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "omfsummary: " + path + ": cannot be read: Permission denied\n");
}

TEST_F(OmfsummaryProgramTest, AGoodFileIsSummarised) {
  const Outcome r =
      Summarise(KV_TEST_DATA "/omf/fuzz-crashes/omfsummary_fuzz/nest-holds-itself.omf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" mobs\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NEST #1 again"), std::string::npos) << r.out;
}

}  // namespace
