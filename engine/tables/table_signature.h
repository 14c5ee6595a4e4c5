#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/block_file.h"
#include "engine/tables/record_type.h"

// The layout signature of a table file: what record layout the file was
// written with, kept in block 0 beside the free-list head, so that a table
// file is never read with another layout (a field added or widened in the
// structure file would otherwise make every record unreadable, and the
// start-up recovery would free their blocks).
//
// Block 0 of a block file holds the free-list head in its first 4 bytes;
// the rest of the block is the owner's. The smallest table block is 22
// bytes (4 status, 8 + 8 time stamps, one field byte, one null-bitmap
// byte), so 18 bytes are always there:
//
//   OFFSET  SIZE  DESCRIPTION
//   4       4     magic: the bytes "KorT"
//   8       4     block size, signed 32-bit little-endian (record size + 4)
//   12      2     number of declared fields, unsigned 16-bit little-endian
//                 (65535 for that many or more)
//   14      8     digest of the declared fields' types and widths, in
//                 order: 64-bit FNV-1a, little-endian, over the text
//                 "<type> <width>;" of each field ("INTEGER 8;STRING 40;")
//   22            end (4 + 4 + 4 + 2 + 8)
//
// Field names are not part of it: renaming a field changes no byte of a
// record. Files written before signatures hold zeros there (nothing ever
// wrote those bytes), which read as "no signature".
namespace kor {

class TTableSignature {
 public:
  static constexpr int32_t kOffset = 4;
  static constexpr int32_t kSize = 4 + 4 + 2 + 8;

  // The signature of files of `declared` (frozen) kept in blocks of
  // `blockSize` bytes.
  TTableSignature(const TRecordType& declared, int32_t blockSize);

  // Reads the signature of `file`; false when it holds none.
  static bool Read(TBlockFile& file, TTableSignature& signature);
  // REQUIRES: the file marked open.
  void Write(TBlockFile& file) const;

  bool operator==(const TTableSignature& other) const = default;

  int32_t BlockSize() const { return Blocks; }
  int32_t FieldCount() const { return Fields; }

 private:
  TTableSignature() = default;

  int32_t Blocks = 0;
  int32_t Fields = 0;
  uint64_t Digest = 0;
};

// "4 fields in 114-byte records": a layout in words, for messages.
std::string DescribeLayout(int32_t fieldCount, int32_t blockSize);
// "(ID INTEGER 8, NAME STRING 40, PRICE DOUBLE 8)".
std::string DescribeFields(const TRecordType& declared);

}  // namespace kor
