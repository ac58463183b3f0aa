// Program images and file URLs of the core library.
#include "platform/panels/corvan.h"

#include <dlfcn.h>

#include <cstdio>
#include <string_view>

namespace kv::corvan {

CorvanBundle* MainProgramBundle() {
  static CorvanBundle main{"", dlopen(nullptr, RTLD_NOW)};
  return &main;
}

CorvanBundle* OpenImage(const std::string& path) {
  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) return nullptr;
  return new CorvanBundle{path, image};
}

void CloseImage(CorvanBundle* bundle) {
  if (bundle == nullptr || bundle == MainProgramBundle()) return;
  dlclose(bundle->image);
  delete bundle;
}

void* FunctionPointerForName(const CorvanBundle* bundle, const char* name) {
  if (bundle == nullptr || bundle->image == nullptr || name == nullptr) return nullptr;
  return dlsym(bundle->image, name);
}

namespace {

bool Escaped(unsigned char c) { return c <= 0x20 || c >= 0x7f || c == '%'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileUrlFromPath(const std::string& path) {
  std::string url = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (Escaped(c)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    } else {
      url += ch;
    }
  }
  return url;
}

std::string PathFromFileUrl(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return "";
  std::string path;
  for (std::size_t i = kScheme.size(); i < url.size(); ++i) {
    if (url[i] == '%') {
      if (i + 2 >= url.size()) return "";
      const int hi = HexValue(url[i + 1]);
      const int lo = HexValue(url[i + 2]);
      if (hi < 0 || lo < 0) return "";
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path.empty() || path[0] != '/' ? "" : path;
}

}  // namespace kv::corvan
