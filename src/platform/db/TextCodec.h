#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace db {

/// Text between the program and the wire in a connection's character set. With WIN1250 the
/// program sees Unicode text, converted by the program's one Windows-1250 codec
/// (platform/os/Windows1250.h): every byte decodes, and a text holding a character the code
/// page lacks is refused (DbError naming the characters), never sent with a "?" in its place:
/// the row would be stored other than it was given, a file name under another file's. UTF8 and UNICODE_FSS
/// pass as UTF-8. With NONE, OCTETS, none given or a character set the program does not speak, text columns
/// pass as raw bytes, so a row copied between two such connections stays byte-identical.
class TextCodec final
{
public:
    explicit TextCodec(const QString& characterSet);

    /// A text read from the server: QString, or QByteArray when the codec is raw.
    QVariant decode(const char* data, qsizetype size) const;
    QString decodeText(const char* data, qsizetype size) const;
    /// A value to send as text: bytes pass unchanged, anything else is encoded. Throws DbError
    /// when the character set can't hold the text exactly.
    QByteArray encode(const QVariant& value) const;
    QByteArray encodeText(const QString& text) const;
    /// Why `text` can't be sent exactly (the characters the character set lacks), empty when
    /// it can: for a check before anything changes.
    QString cannotHold(const QString& text) const;

private:
    static QString unencodableMessage(const QString& text);

    enum class Kind { Raw, Utf8, Windows1250 };
    Kind m_kind = Kind::Raw;
};

} // namespace db
