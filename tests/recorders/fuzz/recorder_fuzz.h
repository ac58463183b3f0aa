// What the recorder fuzz targets share: a started host with one recorder volume (clip folder,
// data folder with its in/out file, a plain file), a watched description folder, and a node of
// clips for the in/out reader.
#ifndef KAVANTA_TESTS_RECORDERS_FUZZ_RECORDER_FUZZ_H
#define KAVANTA_TESTS_RECORDERS_FUZZ_RECORDER_FUZZ_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "recorders/pemberly_private.h"
#include "tests/support/fuzz_host.h"

namespace recorder_fuzz {

[[noreturn]] inline void Fail(const char* target, const char* why) {
  std::fprintf(stderr, "%s: %s\n", target, why);
  __builtin_trap();
}

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string RootPath(const std::string& relative) {
  return fuzz_support::ScratchPath("root") + "/" + relative;
}

// Starts the host once and makes the volume "REC1" and the folder "Recorders".
inline bool StartRecorderHost() {
  if (!fuzz_support::StartFuzzHost()) return false;
  std::error_code ec;
  for (const char* folder : {"Volumes/REC1/CLIPS/CLIP0001", "Volumes/REC1/DATA", "Recorders"}) {
    std::filesystem::create_directories(RootPath(folder), ec);
  }
  Write(RootPath("Volumes/REC1/CLIPS/CLIP0001/media.mov"), "");
  Write(RootPath("Volumes/REC1/README"), "");
  Write(RootPath("Volumes/REC1/DATA/inout.txt"), "1,R1,D,CLIP0001,10,20\n");
  return !ec;
}

// A node {"children": [clips named as the browser names them]}; a new reference.
inline QVDictInt* ClipNode() {
  QVDictInt* node = QVDictCreate(2);
  QVDictInt* list = nullptr;
  if (node == nullptr || QVDictCreateListAtPath(node, &list, kQVTypeDict, 0, "children", 0) != 0) {
    return node;
  }
  QVMemoryPtrRelease(list);
  for (const char* name : {"CLIP0001 ( 01:00:00:00 )", "Clip0002", "CLIP0003 ( 00:00:00:00 )"}) {
    QVDictInt* clip = QVDictCreate(2);
    QVDictSetValue(clip, &name, kQVTypeString, "name");
    QVDictSetValueAtPath(node, &clip, kQVTypeDict, "children", -1, 0);
    QVMemoryPtrRelease(clip);
  }
  return node;
}

// The in and out marks a reading gave every clip: none, or in not after out.
inline bool MarksAreSound(QVDictInt* node) {
  for (int32_t i = 1; i <= 3; ++i) {
    double in = -1.0;
    double out = -1.0;
    QVDictGetValueAtPath(node, &in, kQVTypeFloat64, "children", i, "in", 0);
    QVDictGetValueAtPath(node, &out, kQVTypeFloat64, "children", i, "out", 0);
    if (in >= 0.0 && out < in) return false;
  }
  return true;
}

}  // namespace recorder_fuzz

#endif  // KAVANTA_TESTS_RECORDERS_FUZZ_RECORDER_FUZZ_H
