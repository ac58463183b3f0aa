// Another account's code, as the tests of code loading place it where trusted code was: loading
// it marks the process (code_trust.h), and it offers nothing else.
#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkThatForeignCodeRan() {
  ::setenv("KV_FOREIGN_CODE_RAN", "1", 1);
}

}  // namespace
