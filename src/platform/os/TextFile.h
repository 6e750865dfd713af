#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace os {

/// The encodings met in the text files that Kovador's Windows side reads and writes.
enum class TextEncoding {
    Windows1250, ///< no byte-order mark; also pure ASCII, so new text goes out as Windows-1250
    Utf8,        ///< no byte-order mark, holds at least one non-ASCII character
    Utf8Bom,
    Utf16LeBom,
    Utf16BeBom,
};

/// The encoding of `bytes`: a byte-order mark decides, otherwise valid UTF-8 with non-ASCII
/// characters is UTF-8 and anything else Windows-1250.
TextEncoding detectTextEncoding(const QByteArray& bytes);

/// The byte-order mark that `encoding` begins with; empty for the encodings without one.
QByteArray byteOrderMark(TextEncoding encoding);

/// Decodes `bytes` (without byte-order mark) in `encoding`. Windows-1250 decodes every byte,
/// so its text encodes back to the same bytes (see platform/os/Windows1250.h).
QString decodeText(const QByteArray& bytes, TextEncoding encoding);

/// Encodes `text` in `encoding`, without byte-order mark; every character that Windows-1250
/// cannot hold (a surrogate pair counts as one, so does a lone surrogate) becomes one "?".
QByteArray encodeText(QStringView text, TextEncoding encoding);

/// Decodes the content of a file the way Kovador's Windows side would have meant it:
/// a byte-order mark selects the encoding, valid UTF-8 is UTF-8, anything else Windows-1250.
QString decodeWindowsText(const QByteArray& bytes);

/// The lines of a file's content, decoded as decodeWindowsText does. Lines end at CR LF, LF or
/// CR; a final line end makes no extra empty line, empty content gives no lines.
QStringList decodeTextLines(const QByteArray& bytes);

/// The lines of a whole text file, decoded as decodeWindowsText does. Lines end at CR LF,
/// LF or CR; a final line end makes no extra empty line, an empty file gives no lines.
/// Throws std::runtime_error with the path and the platform's text when the file cannot be read.
QStringList readTextLines(const QString& path);

/// Replaces the file with `lines` in Windows-1250, each followed by CR LF, through a temporary
/// file so a crash never leaves half a file. Characters that Windows-1250 cannot hold become "?".
/// Throws std::runtime_error with the path and the platform's text when the write is refused.
void writeTextLines(const QString& path, const QStringList& lines);

} // namespace os
