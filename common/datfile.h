// SPDX-License-Identifier: Zlib
// datfile.h -- stand-in until the dat branch is merged.
#ifndef CARTKIT_DATFILE_H
#define CARTKIT_DATFILE_H
#include <cstddef>
#include <cstdint>
enum { DATFILE_HAS_CRC32 = 1, DATFILE_HAS_MD5 = 2, DATFILE_HAS_SHA1 = 4, DATFILE_HAS_SHA256 = 8 };
enum { DATFILE_STATUS_NONE, DATFILE_STATUS_BADDUMP, DATFILE_STATUS_VERIFIED, DATFILE_STATUS_NODUMP };
enum { DATFILE_MATCH_NONE, DATFILE_MATCH_CRC32, DATFILE_MATCH_MD5, DATFILE_MATCH_SHA1, DATFILE_MATCH_SHA256 };
struct DatFile { const char* path; const char* name; const char* version; };
struct DatEntry {
  const char* game; const char* rom; const char* cloneof; std::uint64_t size; unsigned has; std::uint32_t crc32;
  unsigned char md5[16], sha1[20], sha256[32]; int status; const DatFile* dat;
};
struct DatSet { DatEntry* entries; std::size_t count; };
void datfile_init(DatSet* set);
void datfile_free(DatSet* set);
int datfile_read(DatSet* set, const char* path, const unsigned char* bytes, std::size_t size, char* error, std::size_t error_size);
int datfile_load(DatSet* set, const char* const* named, int named_count, int no_dat);
const DatEntry* datfile_find(const DatSet* set, std::uint64_t size, unsigned has, std::uint32_t crc32,
                             const unsigned char* md5, const unsigned char* sha1, const unsigned char* sha256, int* match);
int datfile_same_game(const DatEntry* a, const DatEntry* b);
#endif
