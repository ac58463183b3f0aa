// omfsummary FILE: prints what an OMF file holds (omfsummary.h).
#include "tools/omfsummary/omfsummary.h"

int main(int argc, char** argv) { return omfsummaryMain(argc, argv); }
