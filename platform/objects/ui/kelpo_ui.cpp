// The user-interface library's loader entry.
#include "platform/objects/ui/kelpo_ui.h"

namespace {

bool gReady = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool KelpoUILoad() {
  gReady = true;
  return gReady;
}
