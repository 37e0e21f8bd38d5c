// SPDX-License-Identifier: Zlib
// programs.h -- the package's programs, one line each: tools/NAME.cpp is its
// source and man/NAME.1 its manual. The build reads this list (CMakeLists.txt:
// the programs, their installed files and packages; tests/: their paths; web/:
// the page's module, where cartkit.cpp runs each by name), and so does
// .ci/run. A reader defines both macros.
//
// CARTKIT_ALIAS(OLD, NAME) is a name a program had before: OLD is built from
// NAME's source with CARTKIT_OLD_NAME defined to 1 (the source then speaks as
// OLD did), installed beside it with its own man/OLD.1.
CARTKIT_PROGRAM(romgap)
CARTKIT_PROGRAM(romsum)
CARTKIT_PROGRAM(gapmap)
CARTKIT_PROGRAM(patchinfo)
CARTKIT_PROGRAM(patchconv)
CARTKIT_PROGRAM(rompatch)
CARTKIT_PROGRAM(romdiff)
CARTKIT_PROGRAM(romheader)
CARTKIT_PROGRAM(romid)
CARTKIT_ALIAS(ipsinfo, patchinfo)
CARTKIT_ALIAS(ipspatch, rompatch)
CARTKIT_ALIAS(ipsdiff, romdiff)
