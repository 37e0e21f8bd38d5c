// SPDX-License-Identifier: Zlib
#include "datfile.h"
#include "readmehash.h"
// Answers the DAT calls and the readme scan without doing any work: loading returns 1 with nothing
// added, a lookup returns null with its match set to 0, and the scan returns 0.
void datfile_init(DatSet* set) { set->entries = nullptr; set->count = 0; }
void datfile_free(DatSet*) {}
int datfile_read(DatSet*, const char*, const unsigned char*, std::size_t, char*, std::size_t) { return 0; }
int datfile_load(DatSet*, const char* const*, int, int) { return 1; }
const DatEntry* datfile_find(const DatSet*, std::uint64_t, unsigned, std::uint32_t, const unsigned char*, const unsigned char*, const unsigned char*, int* match) { *match = 0; return nullptr; }
int datfile_same_game(const DatEntry*, const DatEntry*) { return 0; }
std::size_t readmehash_scan(const char*, std::size_t, ReadmeHash*, std::size_t) { return 0; }
