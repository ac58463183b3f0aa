// Volume catalogue, file classification and folder listings on POSIX paths.
//
// The platform has one file system, presented as one simulated volume that
// holds every path: absolute paths are its full paths, relative paths lie on
// it as the default volume. Its name stands in for the host's volume-name
// call. No catalogued volume is a floppy: floppy disk images attached to
// the RT-11 layer are classified there (rt11.h).
#include "edl/engine/volume.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listing.h"

namespace {

namespace fs = std::filesystem;

// The volume indexes the catalogue asks for.
constexpr int kMaxVolumeIndex = 35;
// Platform answers.
constexpr int16_t kNoErr = 0;
constexpr int16_t kNoSuchVolume = -35;
constexpr int16_t kParamErr = -50;

// The simulated volume's fixed numbers; its name can change (tests).
constexpr int16_t kVolumeRef = -100;
constexpr int16_t kVolumeDrive = 8;
constexpr int16_t kVolumeDriverRef = -33;

constexpr std::size_t kTitleSize = 64;  // titles are at most 57 characters

struct VolumeInfo {
  std::string name;
  int16_t vref;
  int16_t drive;
  int16_t driver_ref;
};

// The platform's volume information by index (1-based).
int16_t VolumeInfoByIndex(EngineState& st, int index, VolumeInfo* info) {
  if (index != 1 || st.volume.volume_name[0] == '\0') return kNoSuchVolume;
  info->name = st.volume.volume_name;
  info->vref = kVolumeRef;
  info->drive = kVolumeDrive;
  info->driver_ref = kVolumeDriverRef;
  return kNoErr;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameIgnoringCase(const char* a, const std::string& b) { return Lower(a) == Lower(b); }

// The name of the volume that holds an existing folder or file: the host's
// volume-name answer, a length byte and up to 255 characters.
int16_t VolumeNameOf(EngineState& st, const std::string& path, uint8_t* name) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return static_cast<int16_t>(errno);
  const std::size_t n = std::min<std::size_t>(std::strlen(st.volume.volume_name), 255);
  name[0] = static_cast<uint8_t>(n);
  std::memcpy(name + 1, st.volume.volume_name, n);
  return kNoErr;
}

// The folder that holds a full path: the item itself need not exist yet (a
// list about to be written), but its folder must.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Splits "folder/name" at the last '/'.
bool SplitPath(const char* path, std::string* folder, std::string* name) {
  if (path == nullptr) return false;
  const std::string p = path;
  const auto slash = p.find_last_of('/');
  *name = slash == std::string::npos ? p : p.substr(slash + 1);
  *folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
  return !name->empty();
}

std::map<std::string, std::array<uint32_t, 2>>& SideTable() {
  static std::map<std::string, std::array<uint32_t, 2>> table;
  return table;
}

std::string SideTableKey(const char* path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
  return ec ? std::string(path) : canonical.string();
}

bool IsRegularFile(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue
// ---------------------------------------------------------------------------
CatalogNode* NORVO_Add_catalog_node(EngineState& st) {
  CatalogNode* node = QUIL_NewRecord<CatalogNode>();
  if (node == nullptr) return nullptr;
  if (st.volume.head_cat_node == nullptr) {
    st.volume.head_cat_node = node;
  } else {
    CatalogNode* tail = st.volume.head_cat_node;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
  }
  return node;
}

void freeCatList(EngineState& st) {
  for (CatalogNode* n = st.volume.head_cat_node; n != nullptr;) {
    CatalogNode* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
  st.volume.head_cat_node = nullptr;
}

int NORVO_Build_drive_catalog(EngineState& st) {
  freeCatList(st);
  bool found = false;
  for (int index = 1; index <= kMaxVolumeIndex; ++index) {
    VolumeInfo info;
    if (VolumeInfoByIndex(st, index, &info) != kNoErr) {
      if (!found) {
        st.err.errnum = QERR_CATALOG;
        return -1;
      }
      continue;
    }
    found = true;
    CatalogNode* node = NORVO_Add_catalog_node(st);
    if (node == nullptr) return -1;
    // A name too long for the node is cut here and then never matches the
    // volume's real name: files on it are refused, nothing overflows.
    QUIL_Copy(node->name, info.name.c_str());
    node->vref = info.vref;
    node->drive = info.drive;
    node->driver_ref = info.driver_ref;
    if (info.drive == 1 || info.drive == 2) {
      // Floppy drives: the probe finds no RT-11 disk on this platform.
      st.rt11.gIoRefNum = info.drive == 1 ? -5 : -3;
      node->disk_type = 0;
      node->vref = -2;
    }
  }
  return 0;
}

CatalogNode* getVolRec(EngineState& st, const char* name) {
  if (name == nullptr) return nullptr;
  for (CatalogNode* n = st.volume.head_cat_node; n != nullptr; n = n->next) {
    if (SameIgnoringCase(n->name, name)) return n;
  }
  return nullptr;
}

CatalogNode* GetNORVOVolumeList(EngineState& st) {
  if (NORVO_Build_drive_catalog(st) != 0) return nullptr;
  return st.volume.head_cat_node;
}

int16_t myXGetVInfo(EngineState& st, int16_t vref, uint8_t* name, int16_t* vref_out,
                    int64_t* free_bytes, int64_t* total_bytes) {
  if (name == nullptr) return kParamErr;
  VolumeInfo info;
  if (VolumeInfoByIndex(st, 1, &info) != kNoErr) return kNoSuchVolume;
  if (vref != 0 && vref != info.vref) return kNoSuchVolume;
  const std::size_t n = std::min<std::size_t>(info.name.size(), 255);
  name[0] = static_cast<uint8_t>(n);
  std::memcpy(name + 1, info.name.data(), n);
  if (vref_out != nullptr) *vref_out = info.vref;
  std::error_code ec;
  const fs::space_info space = fs::space("/", ec);
  if (free_bytes != nullptr) *free_bytes = ec ? 0 : static_cast<int64_t>(space.available);
  if (total_bytes != nullptr) *total_bytes = ec ? 0 : static_cast<int64_t>(space.capacity);
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Volume of a file
// ---------------------------------------------------------------------------
int RT_Classify_file(EngineState& st, char* path) {
  if (path == nullptr || std::strlen(path) > VOL_MAX_PATH) {
    st.err.errnum = QERR_RTUNREADABLE;
    return -1;
  }
  // An attached floppy is named by its volume before the platform is asked.
  const int floppy = RT_Classify_floppy(st, path);
  if (floppy < 0) return -1;
  if (floppy == 1) return 0;
  if (NORVO_Build_drive_catalog(st) != 0) return -1;

  uint8_t name[256] = {};
  if (path[0] == '/') {
    const int16_t err = VolumeNameOf(st, FolderOf(path), name);
    if (err != kNoErr) {
      QVCoreDebugText(1, "RT_Classify_file: File Manager API failure. err=%d",
                      static_cast<int>(err));
      st.err.errnum = QERR_RTUNREADABLE;
      return -1;
    }
  } else if (myXGetVInfo(st, 0, name, nullptr, nullptr, nullptr) != kNoErr) {
    st.err.errnum = QERR_RTUNREADABLE;
    return -1;
  }
  const std::string volume(reinterpret_cast<const char*>(name + 1), name[0]);
  const CatalogNode* node = getVolRec(st, Lower(volume).c_str());
  if (node == nullptr) {
    st.err.errnum = QERR_RTUNREADABLE;
    return -1;
  }
  st.rt11.gDiskType = st.rt11.disktype = static_cast<int8_t>(node->disk_type);
  st.rt11.drive[0] = static_cast<char>(node->drive & 0xFF);
  st.rt11.drive[1] = '\0';
  st.session.use_rt = st.rt11.use_rtout = (node->disk_type == 2 || node->disk_type == 3) ? 1 : 0;
  if (st.rt11.drive[0] == 0) {
    st.err.errnum = QERR_RTUNREADABLE;
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Folder listing
// ---------------------------------------------------------------------------
DirList* DIR_Add_dirlist(EngineState& st) {
  DirList* r = QUIL_NewRecord<DirList>();
  if (r == nullptr) return nullptr;
  if (st.volume.dir_tail == nullptr) {
    st.volume.dir_head = r;
  } else {
    st.volume.dir_tail->next = r;
  }
  st.volume.dir_tail = st.volume.dir_cur = r;
  return r;
}

SubdirList* DIR_Add_subdirlist(EngineState& st) {
  SubdirList* r = QUIL_NewRecord<SubdirList>();
  if (r == nullptr) return nullptr;
  if (st.volume.subdir_tail == nullptr) {
    st.volume.subdir_head = r;
  } else {
    st.volume.subdir_tail->next = r;
  }
  st.volume.subdir_tail = st.volume.subdir_cur = r;
  return r;
}

void DIR_Release_lists(EngineState& st) {
  for (DirList* r = st.volume.dir_head; r != nullptr;) {
    DirList* next = r->next;
    QUIL_FreeRecord(r);
    r = next;
  }
  for (SubdirList* r = st.volume.subdir_head; r != nullptr;) {
    SubdirList* next = r->next;
    QUIL_FreeRecord(r);
    r = next;
  }
  st.volume.dir_head = st.volume.dir_tail = st.volume.dir_cur = nullptr;
  st.volume.subdir_head = st.volume.subdir_tail = st.volume.subdir_cur = nullptr;
  st.volume.num_files = 0;
  st.volume.num_subdirs = 0;
}

void VOL_SetTitleReader(EngineState& st, VOL_TitleReader reader) {
  st.volume.title_reader = reader;
}

int addFile(EngineState& st, const char* path) {
  std::string folder;
  std::string name;
  if (!SplitPath(path, &folder, &name)) return -1;
  if (name.size() > VOL_DIR_TEXT_MAX) return -1;  // the record cannot name it
  DirList* r = DIR_Add_dirlist(st);
  if (r == nullptr) return -1;
  QUIL_Copy(r->text, name.c_str());
  char title[kTitleSize] = {};
  if (st.volume.title_reader != nullptr) {
    st.volume.title_reader(name.c_str(), folder.c_str(), title);
  } else {
    IO_Get_edl_title(st, name.c_str(), folder.c_str(), title);
  }
  title[kTitleSize - 1] = '\0';
  if (title[0] != '\0') {
    const std::string text = name + " : " + title;
    QUIL_Copy(r->text, std::min<std::size_t>(text.size(), VOL_DIR_TEXT_MAX) + 1, text.c_str());
  }
  return 0;
}

int addDirectory(EngineState& st, const char* path) {
  std::string folder;
  std::string name;
  if (!SplitPath(path, &folder, &name)) return -1;
  if (name.size() >= sizeof(SubdirList::name)) return -1;  // the record cannot name it
  SubdirList* r = DIR_Add_subdirlist(st);
  if (r == nullptr) return -1;
  QUIL_Copy(r->name, name.c_str());
  return 0;
}

int buildDirList(EngineState& st, char* path) {
  st.volume.num_files = 0;
  st.volume.num_subdirs = 0;
  if (path == nullptr || std::strlen(path) > VOL_MAX_PATH) return -1;
  if (st.volume.head_cat_node == nullptr && NORVO_Build_drive_catalog(st) != 0) return -1;
  uint8_t name[256] = {};
  if (myXGetVInfo(st, 0, name, nullptr, nullptr, nullptr) != kNoErr) return -1;
  const std::string volume(reinterpret_cast<const char*>(name + 1), name[0]);
  if (getVolRec(st, volume.c_str()) == nullptr) return -1;

  // An empty path stands for the volume's root. Every item's path is the
  // folder's path followed directly by its name.
  std::string folder = path[0] == '\0' ? std::string("/") : std::string(path);
  if (folder.back() != '/') folder += '/';
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;

  struct Item {
    std::string name;
    bool is_folder;
  };
  std::vector<Item> items;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    items.push_back({it->path().filename().string(), it->is_directory(type_ec)});
  }
  if (ec) return 0;
  // Listings never depend on the order the file system keeps.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.name < b.name; });

  for (const Item& item : items) {
    const std::string full = folder + item.name;
    const std::size_t limit = item.is_folder ? sizeof(SubdirList::name) - 1 : VOL_DIR_TEXT_MAX;
    if (full.size() > VOL_MAX_PATH || item.name.size() > limit) {
      // The engine could not address it: leave it out rather than list a
      // cut name that names another file or none.
      QVCoreDebugText(0, "buildDirList: name too long, not listed: %s", item.name.c_str());
      continue;
    }
    if (item.is_folder) {
      if (addDirectory(st, full.c_str()) != 0) return -1;
      ++st.volume.num_subdirs;
    } else {
      if (addFile(st, full.c_str()) != 0) return -1;
      ++st.volume.num_files;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// File type and creator
// ---------------------------------------------------------------------------
int VOL_SetFileTypeCreator(const char* path, uint32_t type, uint32_t creator) {
  if (path == nullptr || std::strlen(path) > VOL_MAX_PATH || !IsRegularFile(path)) return -1;
  SideTable()[SideTableKey(path)] = {type, creator};
  return 0;
}

int VOL_GetFileTypeCreator(const char* path, uint32_t* type, uint32_t* creator) {
  if (path == nullptr || std::strlen(path) > VOL_MAX_PATH || !IsRegularFile(path)) return -1;
  const auto& table = SideTable();
  const auto it = table.find(SideTableKey(path));
  const std::array<uint32_t, 2> value =
      it == table.end() ? std::array<uint32_t, 2>{0, 0} : it->second;
  if (type != nullptr) *type = value[0];
  if (creator != nullptr) *creator = value[1];
  return 0;
}

int NORVO_ChangeFileInfo(char* path, uint32_t type, uint32_t creator) {
  return VOL_SetFileTypeCreator(path, type, creator);
}

void VOL_SetVolumeName(EngineState& st, const char* name) {
  QUIL_Copy(st.volume.volume_name, name != nullptr ? name : "");
}

// ---------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------
char* strupr(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

char* stringToLower(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}

// The radix is not used: callers only ever want decimal. buf holds at
// least 12 characters.
char* itoa(int value, char* buf, int /*radix*/) {
  if (buf == nullptr) return buf;
  std::snprintf(buf, 12, "%d", value);
  return buf;
}

int min(int a, int b) { return a < b ? a : b; }

int getch() { return 0; }

// ---------------------------------------------------------------------------
// Reset
// ---------------------------------------------------------------------------
