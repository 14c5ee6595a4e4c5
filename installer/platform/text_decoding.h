#pragma once

#include <QByteArray>
#include <QString>

namespace zinst {

// Windows code page 1250 (Central European), the code page of the product's
// Polish texts. Bytes below 0x80 are ASCII; the five bytes the code page leaves
// undefined map to the control character of the same value, as Windows does.
QString DecodeCp1250(const QByteArray& bytes);

// Windows code page 1252 (Western), which RTF files written on western systems name.
QString DecodeCp1252(const QByteArray& bytes);

// One byte in the given Windows code page; unknown code pages are read as 1250.
QChar DecodeCodePageByte(unsigned char byte, int codePage);

// Scripts and plain-text documents, as other programs write them:
// - with a byte order mark: UTF-16 little-endian (FF FE, Notepad's
//   "Unicode"), UTF-16 big-endian (FE FF) or UTF-8 (EF BB BF); the mark is
//   dropped, a malformed sequence becomes U+FFFD;
// - without one: UTF-8 when the bytes are valid UTF-8 and hold no character
//   above U+017F (Basic Latin, Latin-1 Supplement and Latin Extended-A, which
//   hold the Polish letters), otherwise code page 1250. Code page 1250 text is
//   often valid UTF-8 by chance ("SPÓŁKA" would read as "SPӣKA"), and such
//   chance characters fall outside those blocks.
QString DecodeText(const QByteArray& bytes);

}  // namespace zinst
