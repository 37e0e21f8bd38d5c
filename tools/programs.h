// programs.h -- the package's programs, one line each: tools/NAME.cpp is its
// source and man/NAME.1 its manual. The build reads this list (CMakeLists.txt:
// the programs, their installed files and packages; tests/: their paths; web/:
// the page's module, where cartkit.cpp runs each by name), and so does
// .ci/run.
CARTKIT_PROGRAM(romgap)
CARTKIT_PROGRAM(romsum)
CARTKIT_PROGRAM(gapmap)
CARTKIT_PROGRAM(ipsinfo)
CARTKIT_PROGRAM(patchconv)
CARTKIT_PROGRAM(ipspatch)
CARTKIT_PROGRAM(ipsdiff)
