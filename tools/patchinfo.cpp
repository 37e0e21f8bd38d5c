// patchinfo.cpp -- show what a patch (IPS, BPS or UPS) does before it is
// applied.
//
// Usage: patchinfo [--summary] [--json] PATCH
//
// An IPS patch: each record, then a summary (as ipsinfo, which is this
// program under its old name). A BPS or UPS patch: its sizes, CRC-32s (and
// whether the patch's own is right), metadata, and the count and bytes of
// each kind of action, as far as it reads. --json writes the same as one
// JSON object. The walk and the report are patchreport.h's.

#include "patchreport.h"

constexpr CartCommand PATCHINFO = {"patchinfo", "Usage: patchinfo [--summary] [--json] PATCH\n", 1, PATCHINFO_OPTIONS,
                                   2, 1, 1, false};

int main(int argc, char** argv)
{
    return patchinfo_run(&PATCHINFO, "Could not load patch file.", argc, argv);
}
