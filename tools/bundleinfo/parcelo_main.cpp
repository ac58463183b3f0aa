// The parcelo program.
#include "tools/bundleinfo/parcelo.h"

int main(int argc, char** argv) { return kv::parcelo::parceloMain(argc, argv); }
