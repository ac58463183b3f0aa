// The built bundle, loaded as the host and outside tools load it, exports its functions by name
// and keeps its globals to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Names the host and outside tools look up, among them the window queries exported for the
// host and the compositor hand-off.
const char* const kExported[] = {
    "PluginStart",        "QuenlowEntry",        "IsTimelineFront",
    "IsClipsInBrowser",   "OpenWithApplication", "QVFileSpecFromCorvanURL",
    "GetPlatformWindow",  "PlatformToWin",       "QVFindWindow",
    "FrontWindowIsModal", "WindowHasZoomed",     "SetWindowHasZoomed",
    "SendToZephron",      "InitZephron",         "ShutdownZephron",
    "IsZephronInstalled",
};

// Globals a host process may define too: exported, they would bind the bundle to the host's.
const char* const kHidden[] = {"gFile", "gPELLBundle", "gSaveController", "gSVExportController"};

class QuenlowExports : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(KV_BUNDLE_DIR) + "/Quenlow.bundle/Contents/Linux/Quenlow";
    image_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(image_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (image_ != nullptr) dlclose(image_);
  }
  void* image_ = nullptr;
};

TEST_F(QuenlowExports, FunctionsAreFoundByNameAndGlobalsAreNot) {
  for (const char* name : kExported) EXPECT_NE(dlsym(image_, name), nullptr) << name;
  for (const char* name : kHidden) EXPECT_EQ(dlsym(image_, name), nullptr) << name;
}

}  // namespace
