#include "loading/PostaPont.h"

#include "data/FirebirdOnly.h"
#include "platform/os/TextFile.h"
#include "platform/os/Windows1250.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <pugixml.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace loading {
namespace {

// Serves both to write a line and to recognise one. The nine columns stand in the same order as
// the values in postaPontInsertLines, and messages pick the identifier and the name by their
// positions 1 and 3.
const QLatin1String
    kHead("insert into csomagpont (csomagpont_isPostPoint, csomagpont_id, csomagpont_zipcode, "
          "csomagpont_name, csomagpont_city, csomagpont_streetname, csomagpont_street_type, "
          "csomagpont_housenumber, csomagpont_servicepointType) values (");

// Comments and processing instructions stay nodes, so that they count as siblings of the
// points; a whitespace-only text stays only where it is an element's one content (a value of
// blanks), not between elements. Entity references are decoded here, not by the parser, so
// that a reference it does not know is refused instead of being passed on as text.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_ws_pcdata_single | pugi::parse_declaration |
                                   pugi::parse_doctype;

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void fail(const QString& path, const QString& what)
{
    // Both texts are passed to a single arg call, which replaces them in one pass: a "%2" inside
    // the path is then not taken for a placeholder.
    throw PostaPontError(
        QStringLiteral("A csomagpont fájl nem tölthető be: %1: %2").arg(nativePath(path), what));
}

[[noreturn]] void failSave(const QString& path, const QString& what)
{
    throw PostaPontError(QStringLiteral("A csomagpont.sql nem menthető: %1: %2").arg(nativePath(path), what));
}

QString parserStatusText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_bad_pi:
        return QStringLiteral("hibás feldolgozási utasítás vagy XML deklaráció");
    case pugi::status_bad_comment:
        return QStringLiteral("hibás megjegyzés");
    case pugi::status_bad_cdata:
        return QStringLiteral("hibás CDATA szakasz");
    case pugi::status_bad_doctype:
        return QStringLiteral("hibás DOCTYPE");
    case pugi::status_bad_pcdata:
        return QStringLiteral("hibás szöveg");
    case pugi::status_bad_start_element:
        return QStringLiteral("hibás nyitó elem");
    case pugi::status_bad_attribute:
        return QStringLiteral("hibás attribútum");
    case pugi::status_bad_end_element:
        return QStringLiteral("hibás záró elem");
    case pugi::status_end_element_mismatch:
        return QStringLiteral("a záró elem nem a nyitó elemhez tartozik, vagy hiányzik (csonka fájl?)");
    case pugi::status_no_document_element:
        return QStringLiteral("nincs benne XML elem (nem XML fájl?)");
    case pugi::status_out_of_memory:
        return QStringLiteral("nincs elég memória a feldolgozásához");
    // Codes without a text of their own land here; the caller adds the parser's own description
    // and the offset anyway.
    default:
        return QStringLiteral("nem dolgozható fel");
    }
}

/// The file's bytes in a buffer that the document takes over.
struct Buffer
{
    void* data = nullptr;
    size_t size = 0;
    ~Buffer()
    {
        // The document frees a buffer it has taken over with the parser's deallocation function,
        // so the memory has to come from the matching allocator and go back the same way here.
        if (data)
            pugi::get_memory_deallocation_function()(data);
    }
    // Hands the memory over and leaves null behind, so that the destructor does not free what the
    // document now owns. The size stays as it was.
    void* release() { return std::exchange(data, nullptr); }
    void allocate(size_t n)
    {
        // The old content goes before the new block is requested, so whatever is still needed from
        // it must have been copied out. If the request fails, data is null and the destructor has
        // nothing to free.
        if (data)
            pugi::get_memory_deallocation_function()(data);
        // A request for zero bytes may return null, which would look like a lack of memory; an
        // empty file therefore gets one byte, while size stays 0.
        data = pugi::get_memory_allocation_function()(n ? n : 1);
        size = n;
        if (!data)
            throw std::bad_alloc();
    }
};

void readFile(const QString& path, Buffer& buffer)
{
    // Looked at before opening: opening a FIFO would wait for a writer, a device could act.
    const QFileInfo info(path);
    if (info.isDir())
        fail(path, QStringLiteral("ez egy mappa, nem XML fájl"));
    if (info.exists() && !info.isFile())
        fail(path, QStringLiteral("nem közönséges fájl (cső, eszköz vagy socket), nem XML fájl"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("a fájl nem nyitható meg: ") + file.errorString());
    const qint64 size = file.size();
    // Refused before anything is allocated: a file of gigabytes would be held whole.
    if (size > kPostaPontMaxFileBytes)
        fail(path,
             QStringLiteral("a fájl %1 bájt, nagyobb a csomagpont fájlok felső határánál (%2 MB); a posta "
                            "csomagpont listája néhány MB, ez a fájl nem az")
                 .arg(size)
                 .arg(kPostaPontMaxFileBytes / (1024 * 1024)));
    try {
        buffer.allocate(size_t(size));
    } catch (const std::bad_alloc&) {
        fail(path, QStringLiteral("nincs elég memória a fájl beolvasásához"));
    }
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(static_cast<char*>(buffer.data) + done, size - done);
        if (n <= 0)
            fail(path, QStringLiteral("a fájl nem olvasható: ") + file.errorString());
        done += n;
    }
}

/// Refuses a NUL in the file's own bytes, named with its offset: the parser would take it for
/// the end of the text and report a missing end tag instead. Looked for in the code units of
/// the file's encoding (as far as its start shows it), so UTF-16 and UTF-32 files pass.
void refuseNul(const QString& path, const Buffer& buffer)
{
    const auto* b = static_cast<const unsigned char*>(buffer.data);
    const size_t n = buffer.size;
    auto startsWith = [&](std::initializer_list<unsigned char> head) {
        return n >= head.size() && std::equal(head.begin(), head.end(), b);
    };
    size_t unit = 1; // UTF-8 (with or without its mark) and the single-byte code pages
    if (startsWith({0xFF, 0xFE, 0x00, 0x00}) || startsWith({0x00, 0x00, 0xFE, 0xFF}) ||
        startsWith({0x3C, 0x00, 0x00, 0x00}) || startsWith({0x00, 0x00, 0x00, 0x3C}))
        unit = 4;
    else if (startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF}) || startsWith({0x3C, 0x00, 0x3F, 0x00}) ||
             startsWith({0x00, 0x3C, 0x00, 0x3F}))
        unit = 2;
    size_t at = n;
    if (unit == 1) {
        if (const void* nul = std::memchr(b, 0, n))
            at = size_t(static_cast<const unsigned char*>(nul) - b);
    } else {
        for (size_t i = 0; i + unit <= n; i += unit)
            if (std::all_of(b + i, b + i + unit, [](unsigned char c) { return c == 0; })) {
                at = i;
                break;
            }
    }
    if (at == n)
        return;
    fail(
        path,
        QStringLiteral("%1 áll a fájl %2. bájtjánál; XML fájlban ilyen nem lehet (sérült vagy nem XML fájl?)")
            .arg(unit == 1 ? QStringLiteral("NUL bájt (0x00)") : QStringLiteral("NUL karakter (U+0000)"))
            .arg(at));
}

/// The encoding named by an XML declaration at the very start, empty when there is none.
QByteArray declaredEncoding(const char* data, size_t size)
{
    // A view without a copy, limited to the first 1024 bytes: a declaration that does not end
    // within them counts as absent.
    const QByteArray head = QByteArray::fromRawData(data, qsizetype(std::min<size_t>(size, 1024)));
    if (!head.startsWith("<?xml"))
        return {};
    const qsizetype end = head.indexOf("?>");
    if (end < 0)
        return {};
    const QByteArray decl = head.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    // Steps over the 8 letters of "encoding", then allows blanks around the equals sign and either
    // kind of quote: encoding = "Windows-1250" gives windows-1250.
    qsizetype i = at + 8;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return {};
    ++i;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return {};
    const char quote = decl[i];
    const qsizetype close = decl.indexOf(quote, i + 1);
    if (close < 0)
        return {};
    // Lower case, so that the caller can compare names directly.
    return decl.mid(i + 1, close - i - 1).trimmed().toLower();
}

/// Brings a file in a single-byte (or other non-Unicode) encoding to UTF-8 before parsing,
/// since the parser itself knows only the Unicode encodings and Latin-1.
pugi::xml_encoding prepareEncoding(const QString& path, Buffer& buffer)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer.data);
    const size_t n = buffer.size;
    // A byte-order mark decides.
    if ((n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ||
        (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))))
        return pugi::encoding_auto;
    const QByteArray name = declaredEncoding(static_cast<const char*>(buffer.data), n);
    // XML without a declared encoding is UTF-8, and ASCII is a part of it, so these need no
    // conversion.
    if (name.isEmpty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii")
        return pugi::encoding_utf8;
    // A Unicode name without a byte-order mark says nothing certain about the byte order; the
    // parser works it out from the first bytes.
    if (name.startsWith("utf-16") || name.startsWith("utf-32") || name.startsWith("ucs"))
        return pugi::encoding_auto;
    const QByteArrayView content(static_cast<const char*>(buffer.data), qsizetype(n));
    QString text;
    // Kovador's own code page goes through the program's codec, which needs no ICU.
    if (name == "windows-1250" || name == "cp1250") {
        text = os::windows1250::decode(content);
    } else {
        QStringDecoder decoder(name.constData());
        if (!decoder.isValid())
            fail(path, QStringLiteral("ismeretlen karakterkódolás: ") + QString::fromLatin1(name));
        text = decoder.decode(content);
        if (decoder.hasError())
            fail(path, QStringLiteral("a fájl nem érvényes %1 szöveg").arg(QString::fromLatin1(name)));
    }
    const QByteArray utf8 = text.toUtf8();
    // Frees the bytes that content and bytes point to. That is possible only because the text has
    // been decoded in full by now; neither may be used after this line.
    buffer.allocate(size_t(utf8.size()));
    std::memcpy(buffer.data, utf8.constData(), size_t(utf8.size()));
    // Stated outright, because the declaration inside the text still carries the old name and must
    // not decide how the converted bytes are read.
    return pugi::encoding_utf8;
}

/// Where a point stands, for the messages about it.
struct PointPlace
{
    // Only a reference: the path must outlive the place made from it.
    const QString& path;
    long long ordinal;
    ptrdiff_t offset;
};

[[noreturn]] void failAt(const PointPlace& at, const char* field, const QString& what)
{
    QString where = QStringLiteral("a(z) %1. csomagpont").arg(at.ordinal);
    // The parser gives a negative offset when it does not know the position; the message then
    // names the point by its number alone.
    if (at.offset >= 0)
        where += QStringLiteral(" (a fájl %1. bájtjánál)").arg(at.offset);
    fail(at.path, QStringLiteral("%1 %2 értéke %3").arg(where, QString::fromUtf8(field), what));
}

// Bytes from 0x80 up are parts of UTF-8 letters. Accepting them lets a reference with an accented
// name be reported as an unknown entity and not as a stray "&".
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || (static_cast<unsigned char>(c) >= 0x80);
}

// Expects a code point that isXmlChar has accepted, so no surrogate and nothing above 0x10FFFF.
// For example 0x151 becomes the two bytes C5 91.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool isXmlChar(char32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

/// Appends `raw` (text as it stands in the file) with its references decoded: the five
/// predefined entities and character references. Anything else is refused.
void appendDecoded(const char* raw, std::string& out, const PointPlace& at, const char* field)
{
    const char* p = raw;
    for (;;) {
        const char* amp = std::strchr(p, '&');
        if (!amp) {
            out.append(p);
            return;
        }
        out.append(p, size_t(amp - p));
        const char* q = amp + 1;
        const char* semi = q;
        // Stops at the first character that cannot belong to a reference, and after 64 at the
        // latest: in "A & B" it stops at the blank right away. Reaching the end of the text or the
        // limit fails the semicolon test below as well.
        while (*semi && *semi != ';' && semi - q < 64 && (isNameChar(*semi) || *semi == '#'))
            ++semi;
        if (*semi != ';')
            failAt(at, field, QStringLiteral("egy \"&\" jelet tartalmaz, amely nem hivatkozás kezdete"));
        const std::string ref(q, size_t(semi - q));
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "apos")
            out += '\'';
        else if (ref == "quot")
            out += '"';
        else if (ref.size() > 1 && ref[0] == '#') {
            // Only a small x marks hexadecimal, as XML has it; with a capital X the letter stays
            // among the digits and the reference is refused.
            const bool hex = ref[1] == 'x';
            const std::string digits = ref.substr(hex ? 2 : 1);
            char32_t cp = 0;
            // Eight digits fit into 32 bits in either base. With more the value may wrap around in
            // the loop, which does no harm because ok is already false.
            bool ok = !digits.empty() && digits.size() <= 8;
            for (const char d : digits) {
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                if (v < 0) {
                    ok = false;
                    break;
                }
                // For #x151 cp goes 1, 21, 337, which is 0x151.
                cp = cp * (hex ? 16 : 10) + char32_t(v);
            }
            if (!ok || !isXmlChar(cp))
                failAt(at, field,
                       QStringLiteral("érvénytelen karakterhivatkozást tartalmaz: &%1;")
                           .arg(QString::fromUtf8(ref)));
            appendUtf8(out, cp);
        } else {
            failAt(at, field,
                   QStringLiteral("ismeretlen entitásra hivatkozik (&%1;); a program entitásokat nem old fel")
                       .arg(QString::fromUtf8(ref)));
        }
        // Goes on behind the semicolon and never looks at decoded text again, so &amp;lt; ends as
        // the four characters &lt; and is not decoded twice.
        p = semi + 1;
    }
}

/// The text of an element as a DOM gives it: every text and CDATA inside it, in order.
void appendElementText(pugi::xml_node e, std::string& out, const PointPlace& at, const char* field)
{
    // Walks the tree by its links instead of by recursion, so deep nesting cannot use up the
    // stack. A text A, an element holding B and a text C give ABC; comments add nothing.
    for (pugi::xml_node cur = e.first_child(); cur;) {
        if (cur.type() == pugi::node_pcdata)
            appendDecoded(cur.value(), out, at, field);
        else if (cur.type() == pugi::node_cdata)
            out.append(cur.value());
        if (pugi::xml_node child = cur.first_child()) {
            cur = child;
            continue;
        }
        // Climbs until a node has a next sibling. It stops at e itself, or the walk would go on
        // into the elements that follow it.
        while (cur != e && !cur.next_sibling())
            cur = cur.parent();
        if (cur == e)
            break;
        cur = cur.next_sibling();
    }
}

QString toText(const std::string& utf8, const PointPlace& at, const char* field)
{
    QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // The replacement character appears for broken UTF-8; only then is the strict check paid.
    if (s.contains(QChar::ReplacementCharacter)) {
        QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString checked = strict.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
        if (strict.hasError())
            failAt(at, field, QStringLiteral("nem érvényes UTF-8 szöveg"));
    }
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF)
            failAt(at, field,
                   QStringLiteral("XML-ben nem megengedett vezérlőkaraktert tartalmaz (U+%1)")
                       .arg(QStringLiteral("%1").arg(unsigned(u), 4, 16, QLatin1Char('0')).toUpper()));
    }
    return s;
}

QString attributeText(pugi::xml_node n, const char* name, const PointPlace& at)
{
    // A missing attribute gives the same empty text as an empty one, so the insert gets an empty
    // literal and never NULL.
    const pugi::xml_attribute a = n.attribute(name);
    if (!a)
        return {};
    std::string out;
    appendDecoded(a.value(), out, at, name);
    return toText(out, at, name);
}

// Takes the first child of that name. The separate field text lets a message say street/name where
// the element itself is just name.
QString childText(pugi::xml_node n, const char* name, const PointPlace& at, const char* field)
{
    const pugi::xml_node e = n.child(name);
    if (!e)
        return {};
    std::string out;
    appendElementText(e, out, at, field);
    return toText(out, at, field);
}

void appendLiteral(QString& out, QStringView value, PostaPontSql sql)
{
    const QLatin1String open =
        sql == PostaPontSql::MsSql ? QLatin1String("' + CHAR(") : QLatin1String("' || ASCII_CHAR(");
    const QLatin1String close = sql == PostaPontSql::MsSql ? QLatin1String(") + '") : QLatin1String(") || '");
    out += QLatin1Char('\'');
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'\'') {
            out += QLatin1String("''");
        } else if (u < 0x20 && u != u'\t') {
            // A line break inside the literal would split the statement over two lines.
            out += open;
            out += QString::number(unsigned(u));
            out += close;
        } else {
            out += c;
        }
    }
    out += QLatin1Char('\'');
}

/// Parses one term sequence from `s` at `i`: literals and character functions, joined by
/// " || " and ASCII_CHAR(n) (Firebird) or by " + " and CHAR(n) (SQL Server).
std::optional<QString> readValue(QStringView s, qsizetype& i)
{
    QString value;
    for (;;) {
        if (i < s.size() && s.at(i) == u'\'') {
            ++i;
            for (;;) {
                if (i >= s.size())
                    return std::nullopt;
                if (s.at(i) == u'\'') {
                    if (i + 1 < s.size() && s.at(i + 1) == u'\'') {
                        value += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s.at(i++);
            }
        } else if (s.mid(i).startsWith(QLatin1String("ASCII_CHAR(")) ||
                   s.mid(i).startsWith(QLatin1String("CHAR("))) {
            i += s.at(i) == u'A' ? 11 : 5;
            const qsizetype close = s.indexOf(u')', i);
            if (close < 0)
                return std::nullopt;
            bool ok = false;
            const unsigned code = s.mid(i, close - i).toUInt(&ok);
            if (!ok || code > 255)
                return std::nullopt;
            value += QChar(char16_t(code));
            i = close + 1;
        } else {
            return std::nullopt;
        }
        if (s.mid(i).startsWith(QLatin1String(" || ")))
            i += 4;
        else if (s.mid(i).startsWith(QLatin1String(" + ")))
            i += 3;
        else
            return value;
    }
}

} // namespace

QString postaPontLiteral(QStringView value, PostaPontSql sql)
{
    QString out;
    appendLiteral(out, value, sql);
    return out;
}

std::optional<QStringList> postaPontLineValues(QStringView line)
{
    if (!line.startsWith(kHead))
        return std::nullopt;
    qsizetype i = kHead.size();
    QStringList values;
    // One value for each column of kHead. The first eight must be followed by a comma and a blank,
    // the ninth by the end of the statement.
    for (int k = 0; k < 9; ++k) {
        std::optional<QString> v = readValue(line, i);
        if (!v)
            return std::nullopt;
        values << *v;
        const QLatin1String sep = k < 8 ? QLatin1String(", ") : QLatin1String(");");
        if (!line.mid(i).startsWith(sep))
            return std::nullopt;
        i += sep.size();
    }
    // Text behind the statement makes the line a different one, so it is refused, as is a line
    // with any other spacing.
    if (i != line.size())
        return std::nullopt;
    return values;
}

std::optional<QStringList> postaPontInsertLines(const QString& xmlPath, PostaPontSql sql)
{
    // The document's nodes are small blocks of the heap: once it is gone (also after an error)
    // the freed pages go back, or a 200 MB file would leave the program that much bigger.
    struct GiveBack
    {
        ~GiveBack()
        {
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        }
    } giveBack;
    QStringList lines;
    {
        // The document lives only in this block: nothing of it outlasts its lines.
        Buffer buffer;
        readFile(xmlPath, buffer);
        refuseNul(xmlPath, buffer);
        const pugi::xml_encoding encoding = prepareEncoding(xmlPath, buffer);
        pugi::xml_document doc;
        const size_t size = buffer.size;
        const pugi::xml_parse_result parsed =
            doc.load_buffer_inplace_own(buffer.release(), size, kParseOptions, encoding);
        if (!parsed)
            fail(xmlPath, QStringLiteral("az XML fájl nem jól formált: %1 (%2) a fájl %3. bájtjánál")
                              .arg(parserStatusText(parsed.status), QString::fromUtf8(parsed.description()))
                              .arg(parsed.offset));

        pugi::xml_node root;
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_doctype && std::strstr(n.value(), "<!ENTITY"))
                fail(xmlPath,
                     QStringLiteral("a DOCTYPE entitásokat deklarál; a program entitásokat nem old fel, "
                                    "ezért a fájlt nem dolgozza fel"));
            if (n.type() != pugi::node_element)
                continue;
            if (root)
                fail(xmlPath, QStringLiteral("az XML fájl nem jól formált: több gyökéreleme van (a második a "
                                             "fájl %1. bájtjánál)")
                                  .arg(n.offset_debug()));
            root = n;
        }
        if (!root || std::strcmp(root.name(), "postInfo") != 0)
            return std::nullopt;

        long long ordinal = 0;
        for (pugi::xml_node p = root.child("post"); p; p = p.next_sibling()) {
            const PointPlace at{xmlPath, ++ordinal, p.offset_debug()};
            const pugi::xml_node street = p.child("street");
            const std::array<QString, 9> v{
                attributeText(p, "isPostPoint", at),
                childText(p, "ID", at, "ID"),
                attributeText(p, "zipCode", at),
                childText(p, "name", at, "name"),
                childText(p, "city", at, "city"),
                street ? childText(street, "name", at, "street/name") : QString(),
                street ? childText(street, "type", at, "street/type") : QString(),
                street ? childText(street, "houseNumber", at, "street/houseNumber") : QString(),
                childText(p, "ServicePointType", at, "ServicePointType"),
            };
            QString line;
            qsizetype length = kHead.size() + 2 + 9 * 4;
            for (const QString& s : v)
                length += s.size();
            line.reserve(length);
            line += kHead;
            for (size_t k = 0; k < v.size(); ++k) {
                if (k)
                    line += QLatin1String(", ");
                appendLiteral(line, v[k], sql);
            }
            line += QLatin1String(");");
            lines.append(std::move(line));
        }
    }
    return lines;
}

void XMLToPosta(TdmDorvak& dm, ui::Memo& memo, const std::function<void()>& showPage)
{
    const std::optional<QString> path =
        ui::dialogs().openFile(QStringLiteral("XML állományok|*.xml"), QString());
    if (!path)
        return;
    if (showPage)
        showPage();
    const PostaPontSql sql = isMsSqlMode(dm) ? PostaPontSql::MsSql : PostaPontSql::Firebird;
    // A list of 100,000 points takes seconds to read and parse: the window stays live meanwhile.
    std::optional<QStringList> lines;
    ui::runLive([&](const ui::LinePoster&) { lines = postaPontInsertLines(*path, sql); }, {});
    if (!lines)
        return;
    // The window's memo is a text document: it starts a new line at these characters (the
    // frame marks and the paragraph separator drop out as they do, the line separator shows
    // as a break), so a value holding one would split its statement. Windows-1250 cannot
    // hold any of them either, so such a script could never be saved as it is.
    for (qsizetype i = 0; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        const auto breaking = std::find_if(line.cbegin(), line.cend(), [](QChar c) {
            return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xFDD0) ||
                   c == QChar(0xFDD1);
        });
        if (breaking == line.cend())
            continue;
        const std::optional<QStringList> values = postaPontLineValues(line);
        fail(*path, QStringLiteral("a(z) %1. csomagpont (azonosító: \"%2\") egyik értéke olyan karaktert "
                                   "(U+%3) tartalmaz, amely a memóban sortörés volna, és a Windows-1250 "
                                   "kódolás sem tudja tárolni")
                        .arg(i + 1)
                        .arg(values ? values->at(1) : QString())
                        .arg(QString::number(breaking->unicode(), 16).toUpper()));
    }
    const QStringList former = memo.lines();
    memo.clear();
    for (const QString& line : *lines)
        memo.append(line);
    // Read back once: whatever else the memo would split or change, what it holds is what
    // "Mentés" saves, so it must be exactly the lines made.
    const QStringList held = memo.lines();
    if (held == *lines)
        return;
    qsizetype differs = 0;
    while (differs < held.size() && differs < lines->size() && held.at(differs) == lines->at(differs))
        ++differs;
    memo.clear();
    for (const QString& line : former)
        memo.append(line);
    fail(*path,
         QStringLiteral("a memó nem pontosan a fájlból készült sorokat tartalmazza (%1 sor helyett %2, "
                        "az első eltérés a(z) %3. sorban); a memó a korábbi tartalmát kapta vissza")
             .arg(lines->size())
             .arg(held.size())
             .arg(differs + 1));
}

QString savePostaPontScript(const QString& folder, const QStringList& lines)
{
    const QString path = JoinPath(folder, QStringLiteral("csomagpont.sql"));
    // All lines are tested before the file is opened for writing, so a refused save leaves an
    // existing script as it was.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The writer would turn such a character into "?": refuse instead.
        const qsizetype at = os::windows1250::firstUnencodable(lines.at(i));
        if (at < 0)
            continue;
        const QString& line = lines.at(i);
        // A character beyond U+FFFF takes two units in the string; they are joined so that the
        // message shows its real code and not half of the pair.
        const char32_t cp = line.at(at).isHighSurrogate() && at + 1 < line.size()
                                ? QChar::surrogateToUcs4(line.at(at), line.at(at + 1))
                                : line.at(at).unicode();
        QString who = QStringLiteral("a(z) %1. sor").arg(i + 1);
        // The lines come from the caller and need not have the insert format; one that does not is
        // named by its number alone.
        if (const std::optional<QStringList> values = postaPontLineValues(line))
            who += QStringLiteral(" (csomagpont azonosító: \"%1\", név: \"%2\")")
                       .arg(values->at(1), values->at(3));
        failSave(path,
                 QStringLiteral("%1 olyan karaktert tartalmaz (U+%2), amelyet a "
                                "Windows-1250 kódolás nem tud tárolni; a fájl nem változott")
                     .arg(who, QStringLiteral("%1").arg(unsigned(cp), 4, 16, QLatin1Char('0')).toUpper()));
    }
    os::writeTextLines(path, lines);
    return path;
}

QString SavePostaPont(const QStringList& lines)
{
    const std::optional<QString> folder = ui::dialogs().chooseFolder();
    // A cancelled dialog gives an empty path, which tells the caller that nothing was written.
    if (!folder)
        return {};
    const QString path = savePostaPontScript(*folder, lines);
    // Reached only after the write, since a refused line throws out of the call above.
    ui::dialogs().message(QStringLiteral("A mentés megtörtént"));
    return path;
}

} // namespace loading
