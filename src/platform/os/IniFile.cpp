#include "platform/os/IniFile.h"

#include "platform/os/RegularFile.h"
#include "platform/os/TextFile.h"
#include "platform/os/Windows1250.h"

#include <QDir>
#include <QList>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

namespace os {

namespace {

// kd.ini holds a few dozen lines, well under 4 KiB. 1 MiB leaves room for any comments an
// administrator may add, while a file beyond it is surely something else put in its place;
// reading and rewriting that much stays instant.
constexpr qint64 kMaxFileSize = 1024 * 1024;

// Each line keeps its own bytes, so a write reproduces every line it does not change exactly,
// whatever the encoding or odd bytes in it.
struct Line
{
    QString text;
    QByteArray body;
    QByteArray eol;
};

struct Document
{
    TextEncoding encoding = TextEncoding::Windows1250;
    QByteArray bom;
    QByteArray eol = QByteArrayLiteral("\r\n");
    QList<Line> lines;
};

struct Loaded
{
    std::optional<Document> document;
    QString problem;
};

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// As the profile routines read a value: one pair of matching quotes around it is dropped, and
// only that pair; a lone quote, or two different ones, stay as they are.
QStringView unquoted(QStringView value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

bool isUtf16(TextEncoding encoding)
{
    return encoding == TextEncoding::Utf16LeBom || encoding == TextEncoding::Utf16BeBom;
}

QString problemText(const char* what, const QString& path, const QString& detail = {})
{
    QString text = QString::fromUtf8(what) + QStringLiteral(": ") + QDir::toNativeSeparators(path);
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}

QList<Line> splitBytes(const QByteArray& bytes, TextEncoding encoding)
{
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && bytes.at(end) != '\r' && bytes.at(end) != '\n')
            ++end;
        qsizetype next = end;
        if (next < size)
            next += (bytes.at(next) == '\r' && next + 1 < size && bytes.at(next + 1) == '\n') ? 2 : 1;
        Line line;
        line.body = bytes.sliced(start, end - start);
        line.eol = bytes.sliced(end, next - end);
        line.text = os::decodeText(line.body, encoding);
        lines.append(std::move(line));
        start = next;
    }
    return lines;
}

QList<Line> splitText(const QString& text, TextEncoding encoding)
{
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && text.at(end) != u'\r' && text.at(end) != u'\n')
            ++end;
        qsizetype next = end;
        if (next < size)
            next += (text.at(next) == u'\r' && next + 1 < size && text.at(next + 1) == u'\n') ? 2 : 1;
        Line line;
        line.text = text.sliced(start, end - start);
        line.body = os::encodeText(line.text, encoding);
        line.eol = os::encodeText(QStringView(text).sliced(end, next - end), encoding);
        lines.append(std::move(line));
        start = next;
    }
    return lines;
}

// A missing file is an empty document; anything that cannot be taken for a settings file
// gives no document and says why, so reads fall back to defaults and writes refuse.
Loaded load(const QString& path)
{
    const os::RegularFileContent file = readRegularFile(path, kMaxFileSize);
    switch (file.status) {
    case os::RegularFileContent::Status::Missing:
        return {Document{}, {}};
    case os::RegularFileContent::Status::NotRegular:
        return {std::nullopt, problemText("A beállítási fájl nem szabályos fájl", path, file.reason)};
    case os::RegularFileContent::Status::TooLarge:
        return {std::nullopt,
                problemText("A beállítási fájl túl nagy", path, QStringLiteral("legfeljebb 1 MiB lehet"))};
    case os::RegularFileContent::Status::Failed:
        return {std::nullopt, problemText("A beállítási fájl nem olvasható", path, file.reason)};
    case os::RegularFileContent::Status::Ok:
        break;
    }
    const QByteArray& bytes = file.bytes;

    const QString notText = problemText("A beállítási fájl nem szövegfájl", path,
                                        QStringLiteral("NUL bájtot vagy érvénytelen kódot tartalmaz"));
    Document document;
    document.encoding = os::detectTextEncoding(bytes);
    document.bom = os::byteOrderMark(document.encoding);
    const QByteArray content = bytes.sliced(document.bom.size());
    if (isUtf16(document.encoding)) {
        if (content.size() % 2 != 0)
            return {std::nullopt, notText};
        const QString text = os::decodeText(content, document.encoding);
        if (text.contains(QChar(u'\0')) || !QStringView(text).isValidUtf16())
            return {std::nullopt, notText};
        document.lines = splitText(text, document.encoding);
    } else {
        if (content.contains('\0'))
            return {std::nullopt, notText};
        document.lines = splitBytes(content, document.encoding);
    }
    for (const Line& line : std::as_const(document.lines)) {
        if (!line.eol.isEmpty()) {
            document.eol = line.eol;
            break;
        }
    }
    return {std::move(document), {}};
}

// "[name]" with blanks allowed around and inside the brackets.
std::optional<QString> sectionName(QStringView text)
{
    const QStringView trimmed = trimBlanks(text);
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = trimmed.lastIndexOf(u']');
    if (close < 1)
        return std::nullopt;
    return trimBlanks(trimmed.sliced(1, close - 1)).toString();
}

// The position of the "=" of a "key=value" line, or -1 for headers, comments and other lines.
qsizetype equalsOf(QStringView text)
{
    const QStringView trimmed = trimBlanks(text);
    if (trimmed.startsWith(u';') || trimmed.startsWith(u'['))
        return -1;
    return text.indexOf(u'=');
}

QString fold(QStringView name)
{
    return name.toString().toCaseFolded();
}

qsizetype findSection(const QList<Line>& lines, const QString& foldedSection)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QString> name = sectionName(lines.at(i).text);
        if (name && fold(*name) == foldedSection)
            return i;
    }
    return -1;
}

qsizetype sectionEnd(const QList<Line>& lines, qsizetype header)
{
    qsizetype i = header + 1;
    while (i < lines.size() && !sectionName(lines.at(i).text))
        ++i;
    return i;
}

qsizetype findKey(const QList<Line>& lines, qsizetype begin, qsizetype end, const QString& foldedKey)
{
    for (qsizetype i = begin; i < end; ++i) {
        const QString& text = lines.at(i).text;
        const qsizetype eq = equalsOf(text);
        if (eq >= 0 && fold(trimBlanks(QStringView(text).first(eq))) == foldedKey)
            return i;
    }
    return -1;
}

// The bytes of a key line up to its value: the key as spelt in the file, the "=" and the
// blanks after it, so a rewrite changes nothing but the value.
QByteArray keyPrefix(const Line& line, TextEncoding encoding)
{
    if (isUtf16(encoding)) {
        QStringView text(line.text);
        qsizetype pos = text.indexOf(u'=') + 1;
        while (pos < text.size() && isBlank(text.at(pos)))
            ++pos;
        return os::encodeText(text.first(pos), encoding);
    }
    // In UTF-8 and Windows-1250 the first "=" byte is the first "=" character.
    qsizetype pos = line.body.indexOf('=') + 1;
    while (pos < line.body.size() && (line.body.at(pos) == ' ' || line.body.at(pos) == '\t'))
        ++pos;
    return line.body.first(pos);
}

Line newLine(const Document& document, const QString& text)
{
    return {text, os::encodeText(text, document.encoding), document.eol};
}

void checkName(const QString& name, const char* forbidden)
{
    const bool bad = name.isEmpty() || name.contains(u'\r') || name.contains(u'\n') ||
                     name.contains(QLatin1StringView(forbidden));
    if (bad)
        throw std::runtime_error(QStringLiteral("Érvénytelen beállításnév: \"%1\"").arg(name).toStdString());
}

// Why the file's encoding can't hold the entry, empty when it can. Windows-1250 lacks most
// of Unicode; written anyway, the value would come back with a "?" for each such character.
QString unholdable(const Document& document, const QString& path, const QString& section, const QString& key,
                   const QString& value)
{
    if (document.encoding != TextEncoding::Windows1250)
        return {};
    for (const QString* text : {&section, &key, &value}) {
        if (windows1250::firstUnencodable(*text) < 0)
            continue;
        return QStringLiteral("A(z) [%1] %2 beállítás értéke (%3) nem írható a beállítási fájlba: %4: a fájl "
                              "Windows-1250 kódolású, és nem tudja tárolni ezeket a karaktereket: %5. A fájl "
                              "nem változott.")
            .arg(section, key, value, QDir::toNativeSeparators(path),
                 windows1250::unencodableCharacters(*text));
    }
    return {};
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Loaded loaded = load(m_path);
    if (!loaded.document)
        return defaultValue;
    const QList<Line>& lines = loaded.document->lines;
    const qsizetype header = findSection(lines, fold(section));
    if (header < 0)
        return defaultValue;
    const qsizetype found = findKey(lines, header + 1, sectionEnd(lines, header), fold(key));
    if (found < 0)
        return defaultValue;
    const QString& text = lines.at(found).text;
    return unquoted(trimBlanks(QStringView(text).sliced(text.indexOf(u'=') + 1))).toString();
}

QString IniFile::problem() const
{
    return load(m_path).problem;
}

QString IniFile::cannotHold(const QString& section, const QString& key, const QString& value) const
{
    const Loaded loaded = load(m_path);
    if (!loaded.document)
        return loaded.problem;
    return unholdable(*loaded.document, m_path, section, key, value);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // A line break, a "]" in the section or an "=" in the key would make the line mean something else.
    checkName(section, "]");
    checkName(key, "=");
    if (value.contains(u'\r') || value.contains(u'\n'))
        throw std::runtime_error(QStringLiteral("A(z) \"%1\" beállítás értéke nem tartalmazhat sortörést.")
                                     .arg(key)
                                     .toStdString());

    Loaded loaded = load(m_path);
    if (!loaded.document)
        throw std::runtime_error(loaded.problem.toStdString());
    Document& document = *loaded.document;
    if (const QString refused = unholdable(document, m_path, section, key, value); !refused.isEmpty())
        throw std::runtime_error(refused.toStdString());
    QList<Line>& lines = document.lines;

    const qsizetype header = findSection(lines, fold(section));
    if (header < 0) {
        if (!lines.isEmpty() && lines.last().eol.isEmpty())
            lines.last().eol = document.eol;
        lines.append(newLine(document, QLatin1Char('[') + section + QLatin1Char(']')));
        lines.append(newLine(document, key + QLatin1Char('=') + value));
    } else {
        const qsizetype end = sectionEnd(lines, header);
        const qsizetype found = findKey(lines, header + 1, end, fold(key));
        if (found >= 0) {
            Line& line = lines[found];
            line.body = keyPrefix(line, document.encoding) + os::encodeText(value, document.encoding);
            line.text = os::decodeText(line.body, document.encoding);
        } else {
            // After the section's last non-blank line, so the blank line before the next
            // section stays where it was.
            qsizetype at = end;
            while (at > header + 1 && trimBlanks(lines.at(at - 1).text).isEmpty())
                --at;
            if (lines.at(at - 1).eol.isEmpty())
                lines[at - 1].eol = document.eol;
            lines.insert(at, newLine(document, key + QLatin1Char('=') + value));
        }
    }

    QByteArray bytes = document.bom;
    for (const Line& line : std::as_const(lines))
        bytes += line.body + line.eol;
    if (const std::optional<QString> refused = rewriteFile(m_path, bytes))
        throw std::runtime_error(problemText("A beállítási fájl nem írható", m_path, *refused).toStdString());
}

} // namespace os
