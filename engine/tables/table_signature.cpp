/*
 * Builds, writes and reads the layout signature kept after the free-list head of a table file's
 * header, and the layout texts used in messages. The constructor records the block size and the
 * declared field count, and digests each field's type name and width in order. Write and Read use
 * the same byte positions: magic at 0, block size at 4, field count low byte first at 8, digest at
 * 10. A signature written and read back therefore compares equal to the one it was made from.
 */
#include "engine/tables/table_signature.h"

#include <algorithm>

#include "engine/base/numeric.h"

#include "engine/tables/field_type.h"

namespace kor {

namespace {

constexpr unsigned char kMagic[4] = {'K', 'o', 'r', 'T'};
// The field count is stored in two bytes, so larger counts are clamped to this value.
constexpr int32_t kMaxCountedFields = 0xFFFF;

const char* TypeName(const TFieldType& type) {
  switch (type.ClassNumber()) {
    case kIntegerTypeClass:
      return "INTEGER";
    case kStringTypeClass:
      return "STRING";
    case kDoubleTypeClass:
      return "DOUBLE";
    default:
      // Any other class digests and prints as "?".
      return "?";
  }
}

uint64_t Fnv1a(uint64_t hash, const std::string& text) {
  // Each byte is XORed in and then multiplied by the 64-bit FNV prime.
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

TTableSignature::TTableSignature(const TRecordType& declared, int32_t blockSize)
    : Blocks(blockSize), Fields(declared.FieldCount()), Digest(14695981039346656037ull) {
  for (int32_t f = 1; f <= declared.FieldCount(); ++f) {
    const TFieldType& type = declared.FieldTypeAt(f);
    // A field INTEGER 8 contributes the text "INTEGER 8;", so the same types in another order give
    // another digest.
    Digest = Fnv1a(Digest, std::string(TypeName(type)) + " " + std::to_string(type.Size()) + ";");
  }
  if (Fields > kMaxCountedFields) Fields = kMaxCountedFields;
}

bool TTableSignature::Read(TBlockFile& file, TTableSignature& signature) {
  unsigned char bytes[kSize];
  file.ReadHeader(kOffset, bytes, kSize);
  // A header never written holds zeros, which fail this magic check and read as "no signature".
  if (!std::equal(bytes, bytes + 4, kMagic)) return false;
  signature.Blocks = DecodeInt32(bytes + 4);
  signature.Fields = bytes[8] | bytes[9] << 8;
  signature.Digest = static_cast<uint64_t>(DecodeInt64(bytes + 10));
  return true;
}

void TTableSignature::Write(TBlockFile& file) const {
  unsigned char bytes[kSize];
  CopyBytes(kMagic, bytes, 4);
  EncodeInt32(bytes + 4, Blocks);
  bytes[8] = static_cast<unsigned char>(Fields & 0xFF);
  bytes[9] = static_cast<unsigned char>(Fields >> 8);
  EncodeInt64(bytes + 10, static_cast<int64_t>(Digest));
  file.WriteHeader(kOffset, bytes, kSize);
}

std::string DescribeLayout(int32_t fieldCount, int32_t blockSize) {
  // The block carries 4 status bytes beyond the record, so a block size of 118 prints as "114-byte
  // records".
  return std::to_string(fieldCount) + (fieldCount == 1 ? " field" : " fields") + " in " +
         std::to_string(blockSize - 4) + "-byte records";
}

std::string DescribeFields(const TRecordType& declared) {
  std::string text = "(";
  for (int32_t f = 1; f <= declared.FieldCount(); ++f) {
    const TFieldType& type = declared.FieldTypeAt(f);
    if (f > 1) text += ", ";
    text += declared.FieldName(f) + " " + TypeName(type) + " " + std::to_string(type.Size());
  }
  return text + ")";
}

}  // namespace kor
