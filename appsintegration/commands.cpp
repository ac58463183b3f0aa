// The commands this bundle dispatches whose work lies with the script hand-off; until it is in
// place they answer "not handled" and change nothing.
#include "appsintegration/quenlow_private.h"

int32_t RunScriptOnSelection(int32_t) { return kQVNotHandled; }

std::string CopyPreviousScriptPath() {
  QVRef<char> path;
  if (QVDictGetValueAtPath(-1, path.out(), kQVTypeString, "prefs", "general",
                           "_rt_PreviousPELLScript", 0) != kQVNoErr ||
      !path) {
    return "";
  }
  return path.get();
}
