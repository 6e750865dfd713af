/*
 * Picks one of three conversions when the codec is built and applies it in both directions.
 * Reading yields a QVariant whose type depends on that choice; sending takes either bytes or text.
 */
#include "platform/db/TextCodec.h"

#include "platform/os/Windows1250.h"

namespace db {

TextCodec::TextCodec(const QString& characterSet)
{
    // Trimming and upper-casing first lets " win1250 " select Windows-1250 too.
    const QString cs = characterSet.trimmed().toUpper();
    if (cs == QLatin1String("WIN1250"))
        m_kind = Kind::Windows1250;
    else if (cs == QLatin1String("UTF8") || cs == QLatin1String("UNICODE_FSS"))
        m_kind = Kind::Utf8;
    // Anything else (NONE, OCTETS, nothing, a code page Kovador never uses) passes the bytes
    // unchanged.
}

QString TextCodec::decodeText(const char* data, qsizetype size) const
{
    switch (m_kind) {
    case Kind::Raw:
    case Kind::Utf8:
        return QString::fromUtf8(data, size);
    case Kind::Windows1250:
        break;
    }
    return os::windows1250::decode(QByteArrayView(data, size));
}

QVariant TextCodec::decode(const char* data, qsizetype size) const
{
    // Only the raw codec returns a QByteArray: decodeText would read the bytes as UTF-8 and
    // replace invalid ones.
    if (m_kind == Kind::Raw)
        return QByteArray(data, size);
    return decodeText(data, size);
}

QByteArray TextCodec::encodeText(const QString& text) const
{
    if (m_kind != Kind::Windows1250)
        return text.toUtf8();
    return os::windows1250::encode(text);
}

QByteArray TextCodec::encode(const QVariant& value) const
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return encodeText(value.toString());
}

} // namespace db
