// patchreport.h -- patchinfo, which ipsinfo is under its old name: what a
// patch of any format does before it is laid. An IPS patch gets ipsinfo's
// report (ipsreport.h), streamed as it is read; a BPS or UPS patch, read
// whole and checked once (patch.h), gets its sizes, CRC-32s, metadata and
// the count and bytes of each kind of action, as far as it reads.

#ifndef CARTKIT_PATCHREPORT_H
#define CARTKIT_PATCHREPORT_H

#include "options.h"

// The options both names take, in the order CartArgs keeps them.
enum { PATCHINFO_SUMMARY, PATCHINFO_JSON };
constexpr CartOption PATCHINFO_OPTIONS[] = {{"--summary", 0, false, 0}, {"--json", 0, false, 0}};

// Runs the program as cmd names it, on its command line; not_patch is its
// line for an input that is missing, a directory, or no patch. Returns the
// exit status.
int patchinfo_run(const CartCommand* cmd, const char* not_patch, int argc, char** argv);

#endif
