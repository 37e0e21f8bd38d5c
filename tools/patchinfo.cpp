// patchinfo.cpp -- show what a patch (IPS, BPS or UPS) does before it is
// applied.
//
// Usage: patchinfo [--summary] [--json] PATCH
//
// An IPS patch: each record, then a summary. A BPS or UPS patch: its sizes,
// CRC-32s (and whether the patch's own is right), metadata, and the count
// and bytes of each kind of action, as far as it reads. --json writes the
// same as one JSON object. The walk and the report are patchreport.h's.
//
// Built with CARTKIT_OLD_NAME, this is ipsinfo, as it was: its usage line,
// its name in messages and its words for what is no patch ("Could not load
// ips file."), the one addition being the format in its --json objects.

#include "patchreport.h"

#ifndef CARTKIT_OLD_NAME
#define CARTKIT_OLD_NAME 0
#endif

constexpr CartCommand PATCHINFO =
    CARTKIT_OLD_NAME ? CartCommand{"ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", 1, PATCHINFO_OPTIONS, 2, 1,
                                   1, false}
                     : CartCommand{"patchinfo", "Usage: patchinfo [--summary] [--json] PATCH\n", 1, PATCHINFO_OPTIONS,
                                   2, 1, 1, false};

int main(int argc, char** argv)
{
    return patchinfo_run(&PATCHINFO, CARTKIT_OLD_NAME ? "Could not load ips file." : "Could not load patch file.",
                         argc, argv);
}
