// programs.h -- the programs that the page's module holds, one line each.
// web/CMakeLists.txt compiles tools/NAME.cpp for each line, with its main
// renamed NAME_main, and cartkit.cpp runs it by name.
CARTKIT_PROGRAM(romgap)
CARTKIT_PROGRAM(romsum)
CARTKIT_PROGRAM(gapmap)
CARTKIT_PROGRAM(ipsinfo)
CARTKIT_PROGRAM(patchconv)
CARTKIT_PROGRAM(ipspatch)
CARTKIT_PROGRAM(ipsdiff)
