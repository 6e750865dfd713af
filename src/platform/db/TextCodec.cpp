#include "platform/db/TextCodec.h"

#include <QStringDecoder>

namespace db {

TextCodec::TextCodec(const QString& characterSet)
{
    const QString cs = characterSet.trimmed().toUpper();
    QString encodingName;
    if (cs.isEmpty() || cs == QLatin1String("NONE") || cs == QLatin1String("OCTETS"))
        return;
    if (cs == QLatin1String("UTF8") || cs == QLatin1String("UNICODE_FSS")) {
        m_kind = Kind::Utf8;
        return;
    }
    if (cs.startsWith(QLatin1String("WIN")))
        encodingName = QStringLiteral("windows-") + cs.mid(3);
    else if (cs.startsWith(QLatin1String("ISO8859_")))
        encodingName = QStringLiteral("ISO-8859-") + cs.mid(8);
    else
        return; // unknown to us: pass the bytes unchanged
    QStringDecoder dec(encodingName.toLatin1().constData());
    if (!dec.isValid())
        return;
    for (int b = 0; b < 256; ++b) {
        const char c = char(b);
        dec.resetState();
        const QString u = dec(QByteArrayView(&c, 1));
        m_toUnicode[b] = u.size() == 1 ? u.at(0).unicode() : u'\uFFFD';
        if (u.size() == 1 && u.at(0) != QChar::ReplacementCharacter)
            m_fromUnicode.emplace(u.at(0).unicode(), c);
    }
    m_kind = Kind::SingleByte;
}

QString TextCodec::decodeText(const char* data, qsizetype size) const
{
    switch (m_kind) {
    case Kind::Raw:
    case Kind::Utf8:
        return QString::fromUtf8(data, size);
    case Kind::SingleByte:
        break;
    }
    QString out(size, Qt::Uninitialized);
    QChar* p = out.data();
    for (qsizetype i = 0; i < size; ++i)
        p[i] = QChar(m_toUnicode[static_cast<unsigned char>(data[i])]);
    return out;
}

QVariant TextCodec::decode(const char* data, qsizetype size) const
{
    if (m_kind == Kind::Raw)
        return QByteArray(data, size);
    return decodeText(data, size);
}

QByteArray TextCodec::encodeText(const QString& text) const
{
    if (m_kind != Kind::SingleByte)
        return text.toUtf8();
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out[i] = char(u);
            continue;
        }
        const auto it = m_fromUnicode.find(u);
        out[i] = it == m_fromUnicode.end() ? '?' : it->second;
    }
    return out;
}

QByteArray TextCodec::encode(const QVariant& value) const
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return encodeText(value.toString());
}

} // namespace db
