// The user-interface library of the object framework: a framework bundle that
// the host installs in its frameworks folder. Loading its code and calling its
// loader entry once makes the framework's user-interface part ready; the
// external plug-in host creates plug-in objects only after that.
#ifndef KAVANTA_PLATFORM_OBJECTS_UI_KELPO_UI_H
#define KAVANTA_PLATFORM_OBJECTS_UI_KELPO_UI_H

// Where the library is installed, as a host path (under the host's root). The
// frameworks folder is the host's; nothing creates it to load code from it.
#define KELPO_UI_FRAMEWORK_PATH "/Library/Frameworks/KelpoUI.framework"

// The loader entry's linker name and type: answers true once the
// user-interface part is ready (every call after the first changes nothing).
#define KELPO_UI_LOADER_ENTRY "KelpoUILoad"
typedef bool (*KelpoUILoaderEntry)(void);

#endif  // KAVANTA_PLATFORM_OBJECTS_UI_KELPO_UI_H
