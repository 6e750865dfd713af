#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <array>
#include <unordered_map>

namespace db {

/// Text between the program and the wire in a connection's character set. With WIN1250 the
/// program sees Unicode text; with NONE (or none given) text columns pass as raw bytes, so a
/// row copied between two such connections stays byte-identical.
class TextCodec final
{
public:
    explicit TextCodec(const QString& characterSet);

    /// A text read from the server: QString, or QByteArray when the codec is raw.
    QVariant decode(const char* data, qsizetype size) const;
    QString decodeText(const char* data, qsizetype size) const;
    /// A value to send as text: bytes pass unchanged, anything else is encoded.
    QByteArray encode(const QVariant& value) const;
    QByteArray encodeText(const QString& text) const;

private:
    enum class Kind { Raw, Utf8, SingleByte };
    Kind m_kind = Kind::Raw;
    // Single-byte code pages are decoded through a table made once from the system codec.
    std::array<char16_t, 256> m_toUnicode{};
    std::unordered_map<char16_t, char> m_fromUnicode;
};

} // namespace db
