// The menus suite (gMenusLib): menu commands addressed by id, asked through
// (1,21) and run through (5,1) with the integer parameter "command".
#ifndef KAVANTA_HOST_QVMENUS_H
#define KAVANTA_HOST_QVMENUS_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kQVMenuCommandHidden = 0x8000000 };

typedef struct QVMenusSuite {
  uint32_t structSize;
  int32_t (*AddCommand)(int32_t id, int32_t titleStringId, int32_t flags, void* file,
                        int32_t reserved, const char* group, QVCommandProc callback,
                        void* reference);
  int32_t (*AddCommandNamed)(int32_t id, const char* title, int32_t flags, void* file,
                             int32_t reserved, const char* group, QVCommandProc callback,
                             void* reference);
  int32_t (*SetCommandString)(int32_t id, int32_t stringId, void* file);
  int32_t (*InsertCommand)(int32_t menu, int32_t id);
  int32_t (*RemoveCommand)(int32_t id);
  int32_t (*EnableCommand)(int32_t id, int32_t on);
  int32_t (*EnableRange)(int32_t first, int32_t last, int32_t flags);
  int32_t (*CheckCommand)(int32_t id, int32_t on);
  int32_t (*CheckInRange)(int32_t id, int32_t first, int32_t last);
  int32_t (*MenuEnable)(void* file, int32_t menu, int32_t reserved);
  int32_t (*MenuDisable)(void* file, int32_t menu, int32_t reserved);
  // A submenu under command id; the host owns it (borrowed, never released).
  void* (*MenuCreate)(int32_t reserved, int32_t id);
  int32_t (*MenuAppendSubmenuItem)(void* menu, int32_t submenuId, const char* title,
                                   int32_t commandId);
} QVMenusSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVMenusSuite* gMenusLib __attribute__((visibility("hidden")));

inline int32_t QVMenuAddCommand(int32_t id, int32_t titleStringId, int32_t flags, void* file,
                                int32_t reserved, const char* group, QVCommandProc callback,
                                void* reference) {
  return gMenusLib->AddCommand(id, titleStringId, flags, file, reserved, group, callback,
                               reference);
}
inline int32_t QVMenuAddCommandNamed(int32_t id, const char* title, int32_t flags, void* file,
                                     int32_t reserved, const char* group, QVCommandProc callback,
                                     void* reference) {
  return gMenusLib->AddCommandNamed(id, title, flags, file, reserved, group, callback, reference);
}
inline int32_t QVMenuSetCommandString(int32_t id, int32_t stringId, void* file) {
  return gMenusLib->SetCommandString(id, stringId, file);
}
inline int32_t QVMenuInsertCommand(int32_t menu, int32_t id) {
  return gMenusLib->InsertCommand(menu, id);
}
inline int32_t QVMenuRemoveCommand(int32_t id) { return gMenusLib->RemoveCommand(id); }
inline int32_t QVMenuEnableCommand(int32_t id, int32_t on) {
  return gMenusLib->EnableCommand(id, on);
}
inline int32_t QVMenuEnableRange(int32_t first, int32_t last, int32_t flags) {
  return gMenusLib->EnableRange(first, last, flags);
}
inline int32_t QVMenuCheckCommand(int32_t id, int32_t on) {
  return gMenusLib->CheckCommand(id, on);
}
inline int32_t QVMenuCheckInRange(int32_t id, int32_t first, int32_t last) {
  return gMenusLib->CheckInRange(id, first, last);
}
// A new submenu with that id, shown as the item of command id; the host owns it for the rest
// of the session -> the menu (a new one on every call) or none.
inline void* QVMenuCreate(int32_t reserved, int32_t id) {
  return gMenusLib->MenuCreate(reserved, id);
}
// Appends an item titled `title` that runs command commandId to the submenu that QVMenuCreate
// made with submenuId -> 0; kQVErrBadArgument for another menu or no title. Removing the command
// takes its items out of every submenu.
inline int32_t QVMenuAppendSubmenuItem(void* menu, int32_t submenuId, const char* title,
                                       int32_t commandId) {
  return gMenusLib->MenuAppendSubmenuItem(menu, submenuId, title, commandId);
}

// Shows or hides the plug-in's own menu (from its menus.json) in the menu
// bar -> 0, or kQVErrAbsent when the bundle has no such menu.
inline int32_t QVMenuEnable(void* file, int32_t menu, int32_t reserved) {
  return gMenusLib->MenuEnable(file, menu, reserved);
}
inline int32_t QVMenuDisable(void* file, int32_t menu, int32_t reserved) {
  return gMenusLib->MenuDisable(file, menu, reserved);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVMENUS_H
