// ipsinfo.cpp -- patchinfo under its old name (patchreport.h): every command
// line that worked before gives the same bytes, messages and status, and
// its --json objects also say the format.
//
// Usage: ipsinfo [--summary] [--json] PATCH

#include "patchreport.h"

constexpr CartCommand IPSINFO = {"ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", 1, PATCHINFO_OPTIONS, 2, 1,
                                 1, false};

int main(int argc, char** argv)
{
    return patchinfo_run(&IPSINFO, "Could not load ips file.", argc, argv);
}
