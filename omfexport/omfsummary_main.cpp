// omfsummary FILE: prints what an OMF file holds (omfsummary.h).
#include "omfexport/omfsummary.h"

int main(int argc, char** argv) { return omfsummaryMain(argc, argv); }
