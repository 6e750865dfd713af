/*
 * Turns text into wire bytes and back by a kind chosen once in the constructor. Reading goes
 * through decode(), which hands over to decodeText() unless the kind is raw; sending goes through
 * encode() to encodeText(), which throws rather than alter a character. cannotHold() applies the
 * same tests as encodeText() but returns the reason, so a caller can ask first.
 */
#include "platform/db/TextCodec.h"

#include "platform/db/DbError.h"
#include "platform/os/Windows1250.h"

namespace db {

TextCodec::TextCodec(const QString& characterSet)
{
    // Case and outer spaces don't count: " win1250 " selects Windows1250.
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
        // Raw lands here only when a caller asks for text outright; bytes that are not valid UTF-8
        // become replacement characters, so the result may not encode back to the same bytes.
        return QString::fromUtf8(data, size);
    case Kind::Windows1250:
        break;
    }
    return os::windows1250::decode(QByteArrayView(data, size));
}

QVariant TextCodec::decode(const char* data, qsizetype size) const
{
    if (m_kind == Kind::Raw)
        return QByteArray(data, size);
    return decodeText(data, size);
}

QByteArray TextCodec::encodeText(const QString& text) const
{
    // Raw shares the UTF-8 path: a QString has no bytes of its own to pass on.
    if (m_kind != Kind::Windows1250) {
        // Half a surrogate pair has no UTF-8 form: it would go out as a replacement character.
        if (!QStringView(text).isValidUtf16())
            throw DbError(QStringLiteral("A szöveg fél karaktert (magában álló UTF-16 helyettesítő "
                                         "kódot) tartalmaz, nem küldhető el változatlanul: %1")
                              .arg(text.left(200)));
        return text.toUtf8();
    }
    QByteArray bytes;
    if (!os::windows1250::encodeExact(text, bytes))
        throw DbError(unencodableMessage(text));
    return bytes;
}

QString TextCodec::unencodableMessage(const QString& text)
{
    return QStringLiteral(
               "Az adatbázis WIN1250 karakterkészlete nem tudja tárolni ezeket a karaktereket: %1. "
               "A szöveg (%2) ezért nem küldhető el.")
        .arg(os::windows1250::unencodableCharacters(text), text.left(200));
}

QString TextCodec::cannotHold(const QString& text) const
{
    if (m_kind == Kind::Windows1250) {
        // A negative index means that no character failed.
        if (os::windows1250::firstUnencodable(text) < 0)
            return {};
        return unencodableMessage(text);
    }
    if (!QStringView(text).isValidUtf16())
        return QStringLiteral("a szöveg fél karaktert (magában álló UTF-16 helyettesítő kódot) tartalmaz");
    return {};
}

QByteArray TextCodec::encode(const QVariant& value) const
{
    // Tested before toString(), which would read the bytes as UTF-8 and could change them. A null
    // value of another type ends up as empty text, so null has to be told apart before this call.
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return encodeText(value.toString());
}

} // namespace db
