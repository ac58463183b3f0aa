// A bundle whose code links the object framework, closed by the program that
// opened it. This program holds none of the framework, so the bundle is the
// image that brings the framework's library in, as a host loading a bundle
// does: the library stays for the rest of the process, the bundle must not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kCode =
    std::string(KV_OBJECTS_TEST_ROOT) + "/Classes.bundle/Contents/Linux/Classes";

bool Mapped(const std::string& image) {
  void* handle = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(ClosedBundle, IsUnmappedWhileTheFrameworkItBroughtInStays) {
  ASSERT_FALSE(Mapped("libkv_objects.so")) << "this program must not link the framework";
  for (int round = 0; round < 2; ++round) {
    void* bundle = dlopen(kCode.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bundle, nullptr) << dlerror();
    EXPECT_NE(dlsym(bundle, "KvRegisterClasses"), nullptr);
    ASSERT_EQ(dlclose(bundle), 0);
    // Still mapped, it could never be loaded afresh: its initialisers would not run again and
    // what it registered at start-up would be missing the next time it is opened.
    EXPECT_FALSE(Mapped(kCode)) << "round " << round;
    EXPECT_TRUE(Mapped("libkv_objects.so")) << "round " << round;
  }
}

}  // namespace
