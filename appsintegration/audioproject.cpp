// Audio file projects: which clips and timeline items may go to one.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "appsintegration/quenlow_private.h"

namespace {

constexpr const char* kRenderName = "render.mov";
constexpr const char* kProjectExtension = "svap";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A project's render file sent on its own, outside its project, may not go: the render is
// opened with its project instead.
bool IsStrayRenderFile(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.filename() != kRenderName) return false;
  std::string extension = p.parent_path().extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return !SameIgnoringCase(extension, kProjectExtension);
}

}  // namespace

extern "C" bool IsAudioFileProjectCandidate(QVDictInt* item, const QVItemSpec* spec) {
  QVRef<QVDictInt> files;
  if (QVClipGetMediaFiles(item, spec, files.out(), 2) != kQVNoErr) return true;
  int32_t count = 0;
  if (QVDictCountAtPath(files.get(), 0, &count, 0) != kQVNoErr || count != 1) return false;
  QVRef<QVFileRec> record;
  if (QVDictGetValueAtPath(files.get(), reinterpret_cast<void**>(record.out()), kQVTypeBlock, 1,
                           0) != kQVNoErr ||
      !record) {
    return false;
  }
  QVRef<QVDictInt> media(QVFileRecGetDict(record.get()));
  QVFileSpec fileSpec{};
  if (!media || QVFileRecGetFileSpec(record.get(), &fileSpec) != kQVNoErr ||
      !QVFileSpecExists(&fileSpec)) {
    return false;
  }
  if (IsStrayRenderFile(PathFromFileSpec(&fileSpec))) return false;
  return QVFileRecIsKind(record.get(), kQVFileKindAudio);
}
