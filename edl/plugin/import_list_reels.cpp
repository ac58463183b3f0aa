// What the reels of an imported list stand for beyond their own fields: the
// preread source where the list's format numbers or labels it, and the B-reel
// list beside the list. A list the export resolved by
// B-reel lists plays the second side of a transition between two parts of one
// reel from a B reel, at the times the B-reel list records the dub there. The
// real source lies on the reel the B-reel list dubbed, and only that list
// says where: the import reads it from beside the list under the name the
// export gave it, and a B-reel side it cannot so place keeps its own reel and
// times and is marked.
#include <cstring>
#include <string>
#include <string_view>

#include "edl/plugin/export_private.h"
#include "edl/plugin/import_private.h"

namespace {

// The B reel of the first B-reel list, the one list the export writes.
constexpr const char* kFirstBReel = "BREEL1";

// The words of a replacement note: "** REEL REPLACEMENT:  003  IS USED TO
// REPRESENT:   BREEL1." names the reel a label stands for.
constexpr std::string_view kReplacementWord = "REEL REPLACEMENT:";
constexpr std::string_view kRepresentWord = "IS USED TO REPRESENT:";

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The label and the name of a replacement note, when the note is one.
bool ReadReplacementNote(std::string_view note, std::string* label, std::string* name) {
  const std::size_t at = note.find(kReplacementWord);
  if (at == std::string_view::npos) return false;
  const std::size_t represent = note.find(kRepresentWord, at);
  if (represent == std::string_view::npos) return false;
  *label =
      Trimmed(note.substr(at + kReplacementWord.size(), represent - at - kReplacementWord.size()));
  std::string value = Trimmed(note.substr(represent + kRepresentWord.size()));
  // The note ends its name with a full stop.
  if (!value.empty() && value.back() == '.') value.pop_back();
  *name = Trimmed(value);
  return !label->empty() && !name->empty();
}

void GatherLabels(const Edl_note* first, ListReels* reels) {
  for (const Edl_note* n = first; n != nullptr; n = n->next) {
    std::string label;
    std::string name;
    if (!ReadReplacementNote(FieldText(n->text), &label, &name)) continue;
    bool known = false;
    for (const auto& [l, v] : reels->labels) known = known || l == label;
    if (!known) reels->labels.emplace_back(label, name);
  }
}

bool ListPlaysABReel(const Edl* list, const ListReels& reels) {
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    if (IsBReel(&reels, FieldText(e->reel_a)) || IsBReel(&reels, FieldText(e->reel_b))) return true;
  }
  return false;
}

// The spec of the B-reel list beside the list, named as the export names it
// (the list's name without its extension, cut as the export cuts it).
bool BesideSpec(QVFileSpec* file, QVFileSpec* beside) {
  QVRef<char> name;
  if (QVFileSpecGetName(file, 0, name.out()) != 0 || !name) return false;
  QVRef<char> nameTemplate(QVResourceGetString(kStringFirstExtraListName, gFile));
  if (!nameTemplate) return false;
  std::string base = name.get();
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  const std::string cut = CutUtf8(base, 25, std::string::npos);
  QVRef<char> listName(QVStringFormat(256, nameTemplate.get(), cut.c_str(), 0));
  if (!listName) return false;
  *beside = *file;
  return QVFileSpecSetName(beside, listName.get(), 0) == 0 && QVFileSpecExists(beside);
}

// The dubs of the B-reel list at path, read on an engine state of their own
// so that the list being imported, and what its reading left, stay as they
// are. False when the list cannot be read.
bool ReadDubs(const char* path, int32_t standard, ListReels* reels) {
  QuilState* own = Quil_NewState();
  if (own == nullptr) return false;
  QuilState* const imported = Quil_SelectState(own);
  Edl* list = nullptr;
  bool read = Quil_SetSystemStandard(standard) == 0 && Quil_ImportEDL(path, &list, FCM_DROP) == 0 &&
              list != nullptr;
  if (read) {
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      if (e->dur_a <= 0) continue;
      reels->dubs.push_back(
          BReelDub{FieldText(e->reel_a), e->src_in_a, e->rec_in_a, e->dur_a, EDL_GetFcmA(e)});
    }
  }
  if (list != nullptr) Quil_ReleaseEDLMemory(&list);
  Quil_SelectState(imported);
  Quil_FreeState(own);
  return read;
}

// The number a list's format gives the preread source: 777 in the Sony
// formats of three-digit reels, 7777 in the 9000 v2.2+ list; 0 where the
// format has none (the 9100 list names it in a replacement note).
int32_t PrereadNumberOfList(const char* path) {
  QuilState* own = Quil_NewState();
  if (own == nullptr) return 0;
  QuilState* const imported = Quil_SelectState(own);
  int32_t format = -1;
  int32_t disk = 0;
  if (Quil_GetFileType(path, &format, &disk) != 0) format = -1;
  Quil_SelectState(imported);
  Quil_FreeState(own);
  switch (format) {
    case QUIL_SONY900:
    case QUIL_SONY910:
    case QUIL_SONY5000:
    case QUIL_SONY9000:
      return 777;
    case QUIL_SONY9000PLUS:
      return 7777;
    default:
      return 0;
  }
}

// The value of a reel field of digits only (blanks around them aside), else
// -1.
int32_t NumberOfField(const std::string& field) {
  const std::string digits = Trimmed(field);
  if (digits.empty() || digits.size() > 6) return -1;
  int32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool IsPrereadField(const ListReels* reels, const std::string& reel) {
  if (reels == nullptr || reel.empty()) return false;
  if (reels->preread_number != 0 && NumberOfField(reel) == reels->preread_number) return true;
  const std::string field = Trimmed(reel);
  for (const auto& [label, name] : reels->labels) {
    if (label == field) return name == "PREREAD" || name == "PRERD";
  }
  return false;
}

bool IsBReel(const ListReels* reels, const std::string& reel) {
  if (reel == kFirstBReel) return true;
  if (reels == nullptr || reel.empty()) return false;
  const std::string field = Trimmed(reel);
  for (const auto& [label, name] : reels->labels) {
    if (label == field) return name == kFirstBReel;
  }
  return false;
}

int32_t ReadListReels(QVFileSpec* file, const char* path, const Edl* list, int32_t standard,
                      ListReels* reels) {
  if (file == nullptr || list == nullptr) return kQVNoErr;
  for (const Edl* e = list; e != nullptr; e = e->next) GatherLabels(e->first_note, reels);
  if (path != nullptr) reels->preread_number = PrereadNumberOfList(path);
  if (!ListPlaysABReel(list, *reels)) return kQVNoErr;
  QVFileSpec beside{};
  if (!BesideSpec(file, &beside)) return kQVNoErr;
  QVRef<char> besidePath;
  if (QVFileSpecGetDisplayName(&beside, besidePath.out()) != 0 || !besidePath) return kQVNoErr;
  // A list that cannot be read is as good as none: its sides are marked.
  reels->breel_list_read = ReadDubs(besidePath.get(), standard, reels);
  if (!reels->breel_list_read) reels->dubs.clear();
  return kQVNoErr;
}

const BReelDub* FindBReelDub(const ListReels* reels, double sourceIn, double duration) {
  if (reels == nullptr) return nullptr;
  for (const BReelDub& dub : reels->dubs) {
    if (sourceIn >= dub.rec_in && sourceIn + duration <= static_cast<double>(dub.rec_in) + dub.dur)
      return &dub;
  }
  return nullptr;
}
