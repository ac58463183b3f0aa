// omfsummary as a call: the program's whole run, for its main and for the fuzz target that
// reads damaged files through the same path.
#ifndef KAVANTA_OMFEXPORT_OMFSUMMARY_H
#define KAVANTA_OMFEXPORT_OMFSUMMARY_H

// argv[1] names the file; the summary goes to standard output, a failure's reason to standard
// error. Answers the exit status: 0, 1 when the file cannot be read, 2 for a usage error.
int omfsummaryMain(int argc, const char* const* argv);

#endif  // KAVANTA_OMFEXPORT_OMFSUMMARY_H
