/*
 * Turns bytes into text and lines and back, choosing the encoding from the bytes themselves.
 * Reading goes from the raw bytes through detection, removal of the byte-order mark and decoding
 * to the split into lines. Writing lines skips detection and always produces Windows-1250 with
 * CRLF ends. The mark is handled apart from the text: the decoder expects it gone and the encoder
 * does not add it. File errors leave as std::runtime_error with the path and the reason.
 */
#include "platform/os/TextFile.h"

#include "platform/os/FolderSpace.h"
#include "platform/os/Windows1250.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

namespace os {

namespace {

QString decodeUnicode(const QByteArray& bytes, QStringConverter::Encoding encoding)
{
    // The caller has removed the byte-order mark; a second one is text. Stateless makes a cut
    // sequence at the end visible instead of dropping it.
    QStringDecoder decoder(encoding,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray encodeUnicode(QStringView text, QStringConverter::Encoding encoding)
{
    // Without the WriteBom flag the encoder puts no mark in front, so a caller that wants one adds
    // byteOrderMark() itself.
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

bool hasNonAscii(const QByteArray& bytes)
{
    for (const char byte : bytes)
        if (uchar(byte) >= 0x80)
            return true;
    return false;
}

bool isValidUtf8(const QByteArray& bytes)
{
    // Stateless counts a sequence cut off at the end as an error; otherwise the decoder would wait
    // for more bytes and report none.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() is lazy: the text must be taken for the check to run.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QStringList splitLines(QStringView text)
{
    // CR, LF and CRLF each end one line, so "a\r\n\nb" gives "a", "" and "b".
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last line end is a line of its own, but a closing line end adds no empty one:
    // "a\n" gives just "a", and empty text gives no lines.
    if (start < text.size())
        lines.append(text.mid(start).toString());
    return lines;
}

[[noreturn]] void fail(const char* what, const QString& path, const QString& detail)
{
    // One arg() call fills all three places at once, so a "%1" inside a path is not taken for a
    // place to fill.
    throw std::runtime_error(QStringLiteral("%1: %2: %3")
                                 .arg(QString::fromUtf8(what), QDir::toNativeSeparators(path), detail)
                                 .toStdString());
}

} // namespace

// Marks are checked first, since they settle the encoding without looking at the rest. Without
// one, the bytes C3 A1 are valid UTF-8 and give Utf8, while a lone E1 is not and gives
// Windows1250. UTF-16 is recognised only by its mark.
TextEncoding detectTextEncoding(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8Bom;
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LeBom;
    if (bytes.startsWith("\xFE\xFF"))
        return TextEncoding::Utf16BeBom;
    // Pure ASCII reads the same either way; calling it Windows-1250 makes new accented
    // text go out the way Kovador's Windows side expects.
    if (hasNonAscii(bytes) && isValidUtf8(bytes))
        return TextEncoding::Utf8;
    return TextEncoding::Windows1250;
}

QByteArray byteOrderMark(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case TextEncoding::Utf16LeBom:
        return QByteArrayLiteral("\xFF\xFE");
    case TextEncoding::Utf16BeBom:
        return QByteArrayLiteral("\xFE\xFF");
    case TextEncoding::Windows1250:
    case TextEncoding::Utf8:
        break;
    }
    // Empty for the encodings without a mark, so its size can be used as the number of bytes to
    // skip.
    return {};
}

QString decodeText(const QByteArray& bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Windows1250:
        return windows1250::decode(bytes);
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        return decodeUnicode(bytes, QStringConverter::Utf8);
    case TextEncoding::Utf16LeBom:
        return decodeUnicode(bytes, QStringConverter::Utf16LE);
    case TextEncoding::Utf16BeBom:
        return decodeUnicode(bytes, QStringConverter::Utf16BE);
    }
    return {};
}

QByteArray encodeText(QStringView text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Windows1250:
        return windows1250::encode(text);
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        return encodeUnicode(text, QStringConverter::Utf8);
    case TextEncoding::Utf16LeBom:
        return encodeUnicode(text, QStringConverter::Utf16LE);
    case TextEncoding::Utf16BeBom:
        return encodeUnicode(text, QStringConverter::Utf16BE);
    }
    return {};
}

QString decodeWindowsText(const QByteArray& bytes)
{
    const TextEncoding encoding = detectTextEncoding(bytes);
    // For EF BB BF 61 the mark's size is 3, and only 61 reaches the decoder.
    return decodeText(bytes.mid(byteOrderMark(encoding).size()), encoding);
}

QStringList decodeTextLines(const QByteArray& bytes)
{
    return splitLines(decodeWindowsText(bytes));
}

QStringList readTextLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("A fájl nem nyitható meg", path, file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even after an error, so only error() tells a failed read from
    // a short or empty file.
    if (file.error() != QFileDevice::NoError)
        fail("A fájl nem olvasható", path, file.errorString());
    return splitLines(decodeWindowsText(bytes));
}

void writeTextLines(const QString& path, const QStringList& lines)
{
    QByteArray bytes;
    // The last line gets its CRLF too, which splitLines() does not turn into an extra line; an
    // empty list writes an empty file.
    for (const QString& line : lines) {
        bytes += windows1250::encode(line);
        bytes += "\r\n";
    }
    QSaveFile file(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!file.open(QIODevice::WriteOnly))
        fail("A fájl nem írható", path, writeFailureReason(folder, file.errorString()));
    // Measured while the half-written copy still stands: QSaveFile removes it on the way out.
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail("A fájl nem írható", path, writeFailureReason(folder, file.errorString()));
    // Only commit() puts the new content under `path`; a throw before it leaves an existing file
    // as it was.
    if (!file.commit())
        fail("A fájl nem írható", path, writeFailureReason(folder, file.errorString()));
}

} // namespace os
