#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

/// Windows-1250, the code page of Kovador's Windows side: its text files and the WIN1250
/// character set of its databases. The one converter of the program, used by the text files
/// and by the database connections alike.
///
/// Decoding maps every byte to one character, so decoded text encodes back to the same
/// bytes. The five bytes the code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) decode
/// to the control characters of the same number (U+0081 …), as the system's converter does.
///
/// Encoding turns every character the code page lacks into one "?": a character outside it,
/// a surrogate pair (one character beyond the basic plane) and a lone surrogate (half of
/// one) alike. A caller that must not lose a character asks firstUnencodable() first.
namespace os::windows1250 {

/// `bytes` decoded, one character a byte.
QString decode(QByteArrayView bytes);

/// `text` encoded; every character the code page lacks becomes one "?".
QByteArray encode(QStringView text);

/// `text` encoded; false (and `bytes` undefined) when the code page lacks a character of it.
bool encodeExact(QStringView text, QByteArray& bytes);

/// The index of the first character of `text` that the code page lacks (for a surrogate
/// pair, of its first half), -1 when it holds them all.
qsizetype firstUnencodable(QStringView text);

/// The characters of `text` that the code page lacks, each once, in the order they first
/// appear, for a message: "„П” (U+041F), „о” (U+043E)"; a control character or a lone
/// surrogate by its code alone. After eight of them "…" stands for the rest. Empty when the
/// code page holds them all.
QString unencodableCharacters(QStringView text);

} // namespace os::windows1250
