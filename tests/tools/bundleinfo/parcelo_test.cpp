// Parcelo as a program: its failure table and edge cases, run on the bundles
// under the test data, on bundles made in a scratch folder, and on bundles the
// build assembled, with the outside property-list tools as the reference.
#include "tools/bundleinfo/parcelo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
using kv::testing::ReadFile;
using kv::testing::WriteFile;
using kv_test::ScratchFolder;
using Strings = std::vector<std::string>;

// Every run executes this built file; the arg0 given to RunParcelo changes only argv[0], which
// parcelo shows in its usage text.
const std::string kParcelo = std::string(KV_BINARY_DIR) + "/bin/parcelo";
// Normalized once, then put in place of "@D" in both the arguments and the expected output, so the
// two spellings of a data path always match.
const std::string kData =
    fs::path(std::string(KV_TEST_DATA) + "/bundleinfo").lexically_normal().string();

// status is the child's exit code, or -1 when it did not exit by itself; out is its standard
// output and err its standard error, read back from a file.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs parcelo with `args` (argv[0] is `arg0`) and KV_ROOT set to `root`.
RunResult RunParcelo(const Strings& args, const std::string& root,
                     const std::string& arg0 = kParcelo) {
  RunResult result;
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  // Standard error goes to a file rather than a second pipe, so the parent drains only one pipe
  // and a child that writes much to standard error cannot block on it; the file is read after the
  // child ends.
  const std::string errPath = root + "/stderr.txt";
  // Flushes every stdio stream before forking, so text still buffered in this process is not
  // written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set only in the child, so the test process keeps its own KV_ROOT.
    setenv("KV_ROOT", root.c_str(), 1);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // With the pipe and the file now on descriptors 1 and 2, the originals are closed so the child
    // holds no extra end of the pipe.
    close(out[0]);
    close(out[1]);
    close(err);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(arg0.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(kParcelo.c_str(), argv.data());
    // Reached only when execv fails; _exit ends the child with 127 without running the test
    // process's exit handlers or flushing its streams again.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file once the child exits,
  // and the loop below would hang.
  close(out[1]);
  char buffer[4096];
  for (;;) {
    // Reads until end of file (0) or an error (negative), appending each chunk as it arrives.
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  // Reaped only after the pipe is drained, so a child with more output than the pipe holds is
  // never left waiting on a full pipe.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = ReadFile(errPath);
  return result;
}

// Replaces every "@D" (the data folder) and "@S" (the scratch bundle folder).
std::string Expand(std::string text, const std::string& scratch) {
  // Replaces every "@D" first, then every "@S"; for example "@D/Missing.bundle" with kData
  // "/t/bundleinfo" becomes "/t/bundleinfo/Missing.bundle".
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@D", kData},
                                    std::pair<std::string, std::string>{"@S", scratch}}) {
    // The search resumes past the inserted value, so a mark that the value itself contains is not
    // replaced again and the loop cannot run forever.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// The program name first appears in "Usage: parcelo", and ParceloUsage replaces that occurrence
// with the name each arg0 should show.
const std::string kUsage =
    "Usage: parcelo [-c <Command>] <BundlePath>\n"
    "    Commands:\n"
    "    \tResource <ResourceName> - prints the path to the localized resource\n"
    "    \tIdentifier - Prints the bundle's identifier\n"
    "\n";
const std::string kLocalizedId = "org.kavanta.parcelo.localized\n";
const std::string kEnglishGreeting =
    "@D/Localized.bundle/Contents/Resources/English.lproj/Greeting.txt\n";

// One row of the table: name becomes the test name, args follow argv[0] with "@D" and "@S"
// expanded, and out and status are the expected standard output and exit code.
struct RunCase {
  const char* name;
  Strings languages;  // TamrikLanguages in the global domain; "-" alone writes none
  Strings args;
  std::string out;
  int status;
};

// Lets GoogleTest print a failing parameter as its name instead of the structure's bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Unlike an empty list, which writes an empty TamrikLanguages array (EmptyLanguageList), this
// marker writes no key at all.
const Strings kNoLanguages = {"-"};
const Strings kEnglish = {"English"};

std::vector<RunCase> Cases() {
  // b is the bundle in the test data; s is the scratch bundle whose English.lproj holds the odd
  // file names that SetUpTestSuite writes.
  const std::string b = "@D/Localized.bundle";
  const std::string s = "@S/Scratch.bundle";
  const std::string scratchEnglish = s + "/Contents/Resources/English.lproj/";
  std::vector<RunCase> cases = {
      // The failure table.
      {"NoArguments", kEnglish, {}, kUsage, 1},
      {"CommandsButNoBundle", kEnglish, {"-c", "Identifier"}, kUsage, 1},
      {"SecondBundlePath",
       kEnglish,
       {b, "-c", "Identifier", b},
       "Only one Bundle Path may be specified\n\n",
       1},
      {"BundleMissing",
       kEnglish,
       {"-c", "Identifier", "@D/Missing.bundle"},
       "Could not open a bundle at \"@D/Missing.bundle\"\n",
       1},
      {"BundleIsAFile",
       kEnglish,
       {"@D/NotABundle.txt"},
       "Could not open a bundle at \"@D/NotABundle.txt\"\n",
       1},
      {"BundlePathNotUtf8", kEnglish, {"@D/\xFF"}, "Could not open a bundle at \"@D/\xFF\"\n", 1},
      {"UnrecognizedCommand",
       kEnglish,
       {"-c", "Open it", b},
       "Unrecognized Command\nMalformed Command, \"Open it\"\n\n",
       1},
      {"ResourceWithoutName",
       kEnglish,
       {"-c", "Resource", b},
       "Resource name required for command\nMalformed Command, \"Resource\"\n\n",
       1},
      {"ResourceBlankName",
       kEnglish,
       {"-c", "Resource \t ", b},
       "Resource name required for command\nMalformed Command, \"Resource \t \"\n\n",
       1},
      {"ResourceNameUnclosed",
       kEnglish,
       {b, "-c", "Resource 'Only French.txt"},
       "Parse Error: Unclosed Quotes\nResource name required for command\n"
       "Malformed Command, \"Resource 'Only French.txt\"\n\n",
       1},
      {"NoIdentifier",
       kEnglish,
       {"-c", "Identifier", "@D/NoIdentifier.bundle"},
       "Bundle does not contain an identifier\n",
       0},
      {"MalformedInfoHasNoIdentifier",
       kEnglish,
       {"-c", "Identifier", "@D/Malformed.bundle"},
       "Bundle does not contain an identifier\n",
       0},
      {"ResourceInNoPreferredLanguage",
       kEnglish,
       {"-c", "Resource 'Only French.txt'", b},
       "Resource Only French.txt not found\n",
       0},
      {"NoPreferredLanguages",
       kNoLanguages,
       {"-c", "Resource Greeting.txt", b},
       "Resource Greeting.txt not found\n",
       0},
      {"EmptyLanguageList",
       {},
       {"-c", "Resource Greeting.txt", b},
       "Resource Greeting.txt not found\n",
       0},
      {"NonLocalizedResource",
       kEnglish,
       {"-c", "Resource Global.txt", b},
       "Resource Global.txt not found\n",
       0},
      {"ResourceNameNotUtf8",
       kEnglish,
       {"-c", "Resource \xFF.txt", b},
       "Resource \xFF.txt not found\n",
       0},
      {"ResourceNameLeavingTheFolder",
       {"French"},
       {"-c", "Resource ../English.lproj/Greeting.txt", b},
       "Resource ../English.lproj/Greeting.txt not found\n",
       0},
      // Order of commands and bundle path.
      {"BundleFirst",
       kEnglish,
       {b, "-c", "Identifier", "-c", "Resource Greeting.txt"},
       kLocalizedId + kEnglishGreeting,
       0},
      {"BundleBetween",
       kEnglish,
       {"-c", "Identifier", b, "-c", "Resource Greeting.txt"},
       kLocalizedId + kEnglishGreeting,
       0},
      {"BundleLast",
       kEnglish,
       {"-c", "Identifier", "-c", "Resource Greeting.txt", b},
       kLocalizedId + kEnglishGreeting,
       0},
      {"ResourceBeforeIdentifier",
       kEnglish,
       {"-c", "Resource Greeting.txt", "-c", "Identifier", b},
       kEnglishGreeting + kLocalizedId,
       0},
      {"NoCommands", kEnglish, {b}, "", 0},
      {"BinaryInfo",
       kEnglish,
       {"-c", "Identifier", "@D/Binary.bundle"},
       "org.kavanta.parcelo.binary\n",
       0},
      // The switch.
      {"UpperCaseSwitchIsAPath",
       kEnglish,
       {"-C", "Identifier", b},
       "Could not open a bundle at \"-C\"\n",
       1},
      {"GluedSwitchIsAPath",
       kEnglish,
       {b, "-cResource"},
       "Only one Bundle Path may be specified\n\n",
       1},
      {"SwitchTakesSwitchAsText",
       kEnglish,
       {"-c", "-c", "Identifier", b},
       "Unrecognized Command\nMalformed Command, \"-c\"\n\n",
       1},
      {"SwitchTakesAnythingAsText",
       kEnglish,
       {"-c", b, b},
       "Unrecognized Command\nMalformed Command, \"" + b + "\"\n\n",
       1},
      {"SwitchWithoutText", kEnglish, {b, "-c"}, "Command text required after -c\n", 1},
      // A failed command stops everything, even commands parsed before it.
      {"FailedCommandStopsEarlierOnes",
       kEnglish,
       {b, "-c", "Identifier", "-c", "Bogus"},
       "Unrecognized Command\nMalformed Command, \"Bogus\"\n\n",
       1},
      {"FailedCommandBeforeBundle",
       kEnglish,
       {"-c", "Identifier", "-c", "Bogus", b},
       "Unrecognized Command\nMalformed Command, \"Bogus\"\n\n",
       1},
      // Keywords and languages.
      {"KeywordsIgnoreCase",
       kEnglish,
       {"-c", "identifiers", "-c", "rEsOuRcE Greeting.txt", b},
       kLocalizedId + kEnglishGreeting,
       0},
      {"GluedResourceName",
       {"de"},
       {"-c", "ResourceInfo.plist", b},
       "@D/Localized.bundle/Contents/Resources/de.lproj/Info.plist\n",
       0},
      {"TextAfterNameIgnored",
       kEnglish,
       {"-c", "Resource Greeting.txt and more", b},
       kEnglishGreeting,
       0},
      {"FirstLanguageWins",
       {"French", "English"},
       {"-c", "Resource Greeting.txt", b},
       "@D/Localized.bundle/Contents/Resources/French.lproj/Greeting.txt\n",
       0},
      {"MissingLanguagesSkipped",
       {"Klingon", "en", "de", "English"},
       {"-c", "Resource Greeting.txt", b},
       "@D/Localized.bundle/Contents/Resources/de.lproj/Greeting.txt\n",
       0},
      {"FirstLanguageThatHasIt",
       {"English", "French"},
       {"-c", "Resource 'Only French.txt'", b},
       "@D/Localized.bundle/Contents/Resources/French.lproj/Only French.txt\n",
       0},
      // Names with blanks, quotes and escapes.
      {"DoubleQuotedBlank",
       {"French"},
       {"-c", "Resource \"Only French.txt\"", b},
       "@D/Localized.bundle/Contents/Resources/French.lproj/Only French.txt\n",
       0},
      {"EscapedBlank",
       {"French"},
       {"-c", "Resource Only\\ French.txt", b},
       "@D/Localized.bundle/Contents/Resources/French.lproj/Only French.txt\n",
       0},
      {"QuotedBlankInsideWord",
       {"French"},
       {"-c", "Resource Only' 'French.txt", b},
       "@D/Localized.bundle/Contents/Resources/French.lproj/Only French.txt\n",
       0},
      {"ApostropheInDoubleQuotes",
       kEnglish,
       {"-c", "Resource \"it's\"", s},
       "Parse Error: Unclosed Quotes\nResource name required for command\n"
       "Malformed Command, \"Resource \"it's\"\"\n\n",
       1},
      {"EscapedApostrophe", kEnglish, {"-c", "Resource it\\'s", s}, scratchEnglish + "it's\n", 0},
      {"BackslashColonKept", kEnglish, {"-c", "Resource a\\:b", s}, scratchEnglish + "a\\:b\n", 0},
      {"BackslashN",
       kEnglish,
       {"-c", "Resource line\\nbreak", s},
       scratchEnglish + "line\nbreak\n",
       0},
      {"BackslashT", kEnglish, {"-c", "Resource tab\\there", s}, scratchEnglish + "tab\there\n", 0},
      {"QuotedTab", kEnglish, {"-c", "Resource 'tab\there'", s}, scratchEnglish + "tab\there\n", 0},
      {"EscapedBackslash",
       kEnglish,
       {"-c", "Resource back\\\\slash", s},
       scratchEnglish + "back\\slash\n",
       0},
      {"TrailingBackslash", kEnglish, {"-c", "Resource Greeting.txt\\", b}, kEnglishGreeting, 0},
  };
  // The list's last slot stays empty: 14 commands run, a 15th is refused.
  RunCase fourteen{"FourteenCommands", kEnglish, {b}, "", 0};
  RunCase fifteen{
      "FifteenCommands", kEnglish, {b}, "Too many commands: at most 14 may be given\n", 1};
  // Runs kMaxCommands times, giving fourteen that many Identifier commands and expected output
  // lines; the expected refusal text says 14, so the constant and that text must agree.
  for (std::size_t i = 0; i < kv::parcelo::kMaxCommands; ++i) {
    fourteen.args.insert(fourteen.args.end(), {"-c", "Identifier"});
    fourteen.out += kLocalizedId;
    fifteen.args.insert(fifteen.args.end(), {"-c", "Identifier"});
  }
  // One more than the limit: fifteen commands in all.
  fifteen.args.insert(fifteen.args.end(), {"-c", "Identifier"});
  cases.push_back(fourteen);
  cases.push_back(fifteen);
  // Adds a bogus sixteenth command after fifteen valid ones; the expected output is still the
  // too-many message with no Malformed Command line, so the count ends the run before the bogus
  // text is parsed.
  RunCase sixteen = fifteen;
  sixteen.name = "FifteenthRefusedBeforeItIsParsed";
  sixteen.args.insert(sixteen.args.end(), {"-c", "Bogus"});
  cases.push_back(sixteen);
  return cases;
}

// scratch_ is made once and shared by all rows; root_ is a fresh folder for each row, used as
// KV_ROOT so no row sees another row's user defaults.
class Parcelo : public ::testing::TestWithParam<RunCase> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder;
    const std::string english =
        scratch_->path() + "/Scratch.bundle/Contents/Resources/English.lproj/";
    // Files whose names hold an apostrophe, a backslash, a newline and a tab: the names the escape
    // rows expect parcelo to resolve.
    for (const char* name : {"it's", "a\\:b", "line\nbreak", "tab\there", "back\\slash"}) {
      WriteFile(english + name, "x");
    }
  }
  // Deleting the folder object removes the scratch bundle with everything in it.
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static ScratchFolder* scratch_;
  ScratchFolder root_;
};

ScratchFolder* Parcelo::scratch_ = nullptr;

TEST_P(Parcelo, Runs) {
  const RunCase& c = GetParam();
  {
    kv::testing::ScopedEnv env("KV_ROOT", root_.path());
    if (c.languages != kNoLanguages) {
      ASSERT_TRUE(
          kv::bundles::defaults::WriteStringArray("global", "TamrikLanguages", c.languages));
    }
  }
  Strings args;
  for (const std::string& arg : c.args) {
    // Expanded per row because the scratch path is known only once the suite has set up.
    args.push_back(Expand(arg, scratch_->path()));
  }
  const RunResult result = RunParcelo(args, root_.path());
  EXPECT_EQ(result.out, Expand(c.out, scratch_->path()));
  EXPECT_EQ(result.status, c.status);
  // Checked for every row, failures included.
  EXPECT_EQ(result.err, "") << "everything goes to standard output";
}

// Each row's name becomes its test name, so names must stay unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(ParceloTable, Parcelo, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ParceloUsage, ShowsTheProgramsBaseName) {
  ScratchFolder root;
  struct Case {
    std::string arg0;
    std::string shown;
  };
  const Case cases[] = {
      {"parcelo-tool", "parcelo-tool"},    // no "/": the whole name
      {"/some/where/parcelo", "parcelo"},  // behind the last "/"
      {"relative/bin/x", "x"},
      {"ends/with/", ""},  // nothing behind the last "/"
  };
  for (const Case& c : cases) {
    // No arguments at all, so every run prints the usage text and exits with 1.
    const RunResult result = RunParcelo({}, root.path(), c.arg0);
    std::string expected = kUsage;
    // Swaps the first "parcelo", the one after "Usage: ", for the shown name: "relative/bin/x"
    // expects "Usage: x [-c ...", and "ends/with/" leaves two blanks after "Usage:".
    expected.replace(expected.find("parcelo"), 7, c.shown);
    EXPECT_EQ(result.out, expected) << c.arg0;
    EXPECT_EQ(result.status, 1);
  }
}

// An XML property list whose only key is CFBundleIdentifier, holding the given string.
std::string InfoWithIdentifier(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" +
         identifier + "</string>\n</dict>\n</plist>\n";
}

TEST(ParceloLongText, IdentifierBeyondTheBufferIsPrintedWhole) {
  ScratchFolder dir;
  // Lengths just under, at and just over 4096, and far beyond; each is "org.kavanta." (12 bytes)
  // padded with 'x', and each goes in a bundle folder of its own.
  for (std::size_t length :
       {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{20000}}) {
    std::string identifier = "org.kavanta.";
    identifier.resize(length, 'x');
    const std::string bundle = dir.path() + "/Long" + std::to_string(length) + ".bundle";
    WriteFile(bundle + "/Contents/Info.plist", InfoWithIdentifier(identifier));
    // dir serves both as the bundles' parent and as KV_ROOT.
    const RunResult result = RunParcelo({"-c", "Identifier", bundle}, dir.path());
    EXPECT_EQ(result.out, identifier + "\n") << length;
    EXPECT_EQ(result.status, 0);
  }
}

TEST(ParceloLongText, PathNearTheLimitIsPrintedWhole) {
  // The longest path the file system resolves: the resource path is made
  // exactly 4095 bytes, the most a 4096-byte buffer with its NUL could hold.
  ScratchFolder dir;
  std::string bundle = dir.path();
  const std::string tail = "/Contents/Resources/English.lproj/";
  // 12 bytes of "/Deep.bundle" plus 34 bytes of tail: 46 bytes that the path carries besides the
  // deep folders and the name.
  const std::size_t fixed = std::string("/Deep.bundle").size() + tail.size();
  // Adds 201-byte components while a 255-byte name would still leave the path under 4095, so the
  // name that brings it to exactly 4095 is at most 255 bytes, the usual limit on one file name;
  // 200-byte folders stay under that limit too.
  while (bundle.size() + fixed + 255 < 4095) {
    bundle += "/" + std::string(200, 'd');
  }
  bundle += "/Deep.bundle";
  const std::size_t nameLength = 4095 - bundle.size() - tail.size();
  ASSERT_GT(nameLength, 0u);
  ASSERT_LE(nameLength, 255u);
  const std::string name(nameLength, 'n');
  WriteFile(bundle + tail + name, "x");
  {
    kv::testing::ScopedEnv env("KV_ROOT", dir.path());
    ASSERT_TRUE(kv::bundles::defaults::WriteStringArray("global", "TamrikLanguages", {"English"}));
  }
  const RunResult result = RunParcelo({"-c", "Resource " + name, bundle}, dir.path());
  EXPECT_EQ(result.out, bundle + tail + name + "\n");
  // 4095 bytes of path plus the newline.
  EXPECT_EQ(result.out.size(), 4096u);
  EXPECT_EQ(result.status, 0);
}

TEST(ParceloLongText, LongCommandTextAndNameArePrintedWhole) {
  ScratchFolder dir;
  const std::string bundle = kData + "/Localized.bundle";
  // 10000 bytes that match no command; the whole text comes back in the Malformed Command line.
  const std::string text(10000, 'z');
  RunResult result = RunParcelo({"-c", text, bundle}, dir.path());
  EXPECT_EQ(result.out, "Unrecognized Command\nMalformed Command, \"" + text + "\"\n\n");
  EXPECT_EQ(result.status, 1);
  const std::string name(10000, 'r');
  // A 10000-byte resource name is looked up and reported as not found in full, with exit status 0,
  // as for any missing resource.
  result = RunParcelo({"-c", "Resource " + name, bundle}, dir.path());
  EXPECT_EQ(result.out, "Resource " + name + " not found\n");
  EXPECT_EQ(result.status, 0);
}

// Reads the identifier of an Info.plist with the outside tools: plistutil turns
// either format into XML and xmllint picks the value; "" when there is none.
std::string IdentifierByOutsideTools(const std::string& info, const std::string& scratch) {
  const std::string xml = scratch + "/info.xml";
  const std::string convert = "plistutil -i '" + info + "' -o '" + xml + "' -f xml";
  // A failed conversion fails the test and reads as no identifier.
  if (std::system(convert.c_str()) != 0) {
    ADD_FAILURE() << "plistutil (libplist-utils) failed on " << info;
    return "";
  }
  // Takes the element right after the CFBundleIdentifier key only if it is a string, so an
  // identifier of another type reads as "", like a missing one.
  const std::string query =
      "xmllint --xpath 'string(/plist/dict/key[.=\"CFBundleIdentifier\"]"
      "/following-sibling::*[1][self::string])' '" +
      xml + "'";
  // Standard error is not captured, so xmllint's messages never become part of the value.
  std::string text = kv_test::RunShell(query).output;
  // xmllint ends what it prints with a newline.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

void ExpectIdentifierAsOutsideToolsRead(const std::string& bundle) {
  ScratchFolder dir;
  const std::string expected =
      IdentifierByOutsideTools(bundle + "/Contents/Info.plist", dir.path());
  const RunResult result = RunParcelo({"-c", "Identifier", bundle}, dir.path());
  // An empty result from the tools means parcelo must print its no-identifier line; either way it
  // exits with 0.
  EXPECT_EQ(result.out,
            expected.empty() ? "Bundle does not contain an identifier\n" : expected + "\n")
      << bundle;
  EXPECT_EQ(result.status, 0);
}

TEST(ParceloOutsideReference, DataBundles) {
  // Includes Binary.bundle's binary Info.plist, which plistutil turns into XML before xmllint
  // reads it.
  for (const char* name : {"Localized.bundle", "Binary.bundle", "NoIdentifier.bundle"}) {
    ExpectIdentifierAsOutsideToolsRead(kData + "/" + name);
  }
}

TEST(ParceloBuiltBundle, ProbeBundleAssembledByTheBuild) {
  const std::string bundle = PARCELO_PROBE_BUNDLE;
  ExpectIdentifierAsOutsideToolsRead(bundle);
  ScratchFolder root;
  {
    kv::testing::ScopedEnv env("KV_ROOT", root.path());
    // French is preferred, so the resource below resolves under French.lproj.
    ASSERT_TRUE(kv::bundles::defaults::WriteStringArray("global", "TamrikLanguages", {"French"}));
  }
  const RunResult result =
      RunParcelo({bundle, "-c", "Identifier", "-c", "Resource Greeting.txt"}, root.path());
  EXPECT_EQ(result.out, "org.kavanta.parcelo.probe\n" + bundle +
                            "/Contents/Resources/French.lproj/Greeting.txt\n");
  // The bundle library, opened on the same folder, must find the executable under Contents/Linux.
  const auto opened = kv::bundles::OpenBundle(bundle);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(kv::bundles::ExecutablePath(*opened), bundle + "/Contents/Linux/ParceloProbe");
}

TEST(ParceloBuiltBundle, EveryBundleInTheBundleFolder) {
  std::error_code ec;
  std::vector<std::string> bundles;
  // With an error code, a missing bundle folder yields no entries instead of throwing, and the
  // test is then skipped below.
  for (const auto& entry : fs::directory_iterator(KV_BUNDLE_DIR, ec)) {
    // Only folders named with the .bundle extension count.
    if (entry.is_directory() && entry.path().extension() == ".bundle") {
      bundles.push_back(entry.path().string());
    }
  }
  if (bundles.empty()) {
    GTEST_SKIP() << "the build has assembled no bundle in " << KV_BUNDLE_DIR << " yet";
  }
  for (const std::string& bundle : bundles) {
    ExpectIdentifierAsOutsideToolsRead(bundle);
  }
}

}  // namespace
