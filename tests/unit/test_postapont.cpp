// Package points without a server: the insert lines for small documents, the literals and
// their reading back, refused input, the load into a memo and the script's saving.

#include "data/udmDorvak.h"
#include "loading/PostaPont.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <ostream>

// Lets googletest show a QString as readable text in a failure. It finds PrintTo through the
// argument's own namespace, which for QString is the global one, so this has to stay outside the
// unnamed namespace below.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Joins the elements with a bar, so the borders between values stay visible: two values A and B
// print as [A|B], and an empty one shows as two bars side by side.
static void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']';
}

namespace {

using Values = QStringList;

// The exact start of every generated line. Its column order fixes what the positions in Values
// mean throughout the tests: 1 is the ID, 2 the zip code, 3 the name and 8 the service point type.
const QString kHead = QStringLiteral(
    "insert into csomagpont (csomagpont_isPostPoint, csomagpont_id, csomagpont_zipcode, csomagpont_name, "
    "csomagpont_city, csomagpont_streetname, csomagpont_street_type, csomagpont_housenumber, "
    "csomagpont_servicepointType) values (");

// The nine values of a point that gave nothing. QString compares null and empty as equal, so {} in
// the tables matches an empty literal read back from a line.
Values empties()
{
    return Values(9, QString());
}

/// A point element with its attributes and content.
QString point(const QString& attrs, const QString& inner)
{
    // The form of arg with two arguments fills both places in one pass, so a percent sign and
    // digit inside attrs would not be filled again.
    return QStringLiteral("<post %1>%2</post>").arg(attrs, inner);
}

// Gives each test its own temporary folder, which is removed with the fixture, and the helpers
// that write a document, run the line maker on it and turn its lines back into values.
class PostaPontTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test's body from running, so no test works with an
    // unusable folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Replaces a file of the same name, which lets the tables reuse one name for all their cases.
    // EXPECT is used because ASSERT cannot return from a function that has a value. The file is
    // closed on return, so the bytes are there for the reader.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
    // Puts a UTF-8 declaration before the body and uses one fixed name, so each call replaces the
    // document of the one before.
    QString writeXml(const QString& body) const
    {
        return write(QStringLiteral("p.xml"),
                     (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body).toUtf8());
    }
    QByteArray read(const QString& path) const
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }
    /// The values of every line, each line checked to be one statement of our shape.
    std::optional<QList<Values>> valuesOf(const QString& path) const
    {
        // No value means that the root is not postInfo. It is handed on as such, because an empty
        // list says something else: a postInfo without points.
        const std::optional<QStringList> lines = loading::postaPontInsertLines(path);
        if (!lines)
            return std::nullopt;
        QList<Values> out;
        for (const QString& line : *lines) {
            EXPECT_TRUE(line.startsWith(kHead)) << line.toStdString();
            EXPECT_TRUE(line.endsWith(QLatin1String(");"))) << line.toStdString();
            // One statement has to stay one line, since the memo and the saved script work line by
            // line. Breaks inside a value must have become character functions by now.
            EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
                << line.toStdString();
            const std::optional<Values> v = loading::postaPontLineValues(line);
            EXPECT_TRUE(v.has_value()) << line.toStdString();
            // An unreadable line still adds an empty entry, so the later values keep their
            // positions in the comparison.
            out << v.value_or(Values{});
        }
        return out;
    }
    /// The error text for `path`, empty when nothing was thrown.
    QString errorOf(const QString& path) const
    {
        try {
            loading::postaPontInsertLines(path);
        } catch (const loading::PostaPontError& e) {
            // The exception carries its text twice, and both must agree: what() as UTF-8 bytes and
            // message() as a QString.
            EXPECT_EQ(QString::fromUtf8(e.what()), e.message());
            return e.message();
        }
        // Reached when the lines were made without an error. An exception of another type is not
        // caught and fails the test.
        return {};
    }

    QTemporaryDir m_dir;
};

// The document gives the service point type before the street, yet it has to come out last, so
// columns follow the statement and not the document. The point and its street both have a name
// element, and the two must not be mixed up.
TEST_F(PostaPontTest, OneLineHoldsTheNineColumnsInOrder)
{
    const QString path = writeXml(QStringLiteral(
        "<postInfo>\n  <post isPostPoint=\"1\" zipCode=\"1011\">\n    <ID>PP-1</ID>\n    <name>Fő "
        "posta</name>\n"
        "    <city>Budapest</city>\n    <ServicePointType>PM</ServicePointType>\n"
        "    <street>\n      <name>Fő</name>\n      <type>utca</type>\n      <houseNumber>1.</houseNumber>\n"
        "    </street>\n  </post>\n</postInfo>\n"));
    const std::optional<QStringList> lines = loading::postaPontInsertLines(path);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, QStringList{kHead + QStringLiteral("'1', 'PP-1', '1011', 'Fő posta', 'Budapest', 'Fő', "
                                                         "'utca', '1.', 'PM');")});
}

TEST_F(PostaPontTest, DocumentsGiveTheirPoints)
{
    // The same number goes into every value with a different letter before it, so a value that
    // lands in a wrong column is seen at once. For point 1 the city is C1, the street S1 and the
    // type T1.
    const QString full =
        QStringLiteral("<ID>%1</ID><name>N%1</name><city>C%1</city>"
                       "<ServicePointType>T%1</ServicePointType>"
                       "<street><name>S%1</name><type>u%1</type><houseNumber>%1</houseNumber></street>");
    // The values pt gives for the same number, in column order. For "1" the zip code is "101", the
    // ID "1" and the name "N1".
    auto fullValues = [](const QString& n) {
        return Values{QStringLiteral("1"),      n,
                      QStringLiteral("10") + n, QStringLiteral("N") + n,
                      QStringLiteral("C") + n,  QStringLiteral("S") + n,
                      QStringLiteral("u") + n,  n,
                      QStringLiteral("T") + n};
    };
    auto pt = [&](const QString& n) {
        return point(QStringLiteral("isPostPoint=\"1\" zipCode=\"10%1\"").arg(n), full.arg(n));
    };
    struct Case
    {
        const char* what;
        QString body;
        std::optional<QList<Values>> expected; // nullopt: no postInfo root
    };
    // Before the first post, other nodes are skipped. From it on, each child of the root gives a
    // row: in the third case the header gives none, then the post, the comment, office, the
    // processing instruction and the last post give five, two of them empty. Names are
    // case-sensitive, so PostInfo is another root. Text in pieces is joined: Sz, eged and ! become
    // "Szeged!".
    const Case cases[] = {
        {"a point without street has no street values, not the previous point's",
         QStringLiteral("<postInfo>%1%2</postInfo>")
             .arg(pt(QStringLiteral("1")), point(QStringLiteral("isPostPoint=\"0\" zipCode=\"2000\""),
                                                 QStringLiteral("<ID>2</ID><name>Csak név</name>"))),
         QList<Values>{fullValues(QStringLiteral("1")),
                       {QStringLiteral("0"),
                        QStringLiteral("2"),
                        QStringLiteral("2000"),
                        QStringLiteral("Csak név"),
                        {},
                        {},
                        {},
                        {},
                        {}}}},
        {"apostrophes, quotes and semicolons stay inside their literal",
         QStringLiteral("<postInfo><post isPostPoint=\"1'\" zipCode='1\"2'><ID>O'Brien's</ID>"
                        "<name>a;b'); drop table part; --</name><city>\"Pécs\"</city></post></postInfo>"),
         QList<Values>{{QStringLiteral("1'"),
                        QStringLiteral("O'Brien's"),
                        QStringLiteral("1\"2"),
                        QStringLiteral("a;b'); drop table part; --"),
                        QStringLiteral("\"Pécs\""),
                        {},
                        {},
                        {},
                        {}}}},
        {"a comment, text and an element of another name after the first post count as points",
         QStringLiteral(
             "<postInfo><header>x</header>%1<!-- megjegyzés --><office zipCode=\"9\"><ID>O</ID></office>"
             "<?pi data?><post zipCode=\"3\"/></postInfo>")
             .arg(pt(QStringLiteral("1"))),
         QList<Values>{fullValues(QStringLiteral("1")),
                       empties(),
                       {{}, QStringLiteral("O"), QStringLiteral("9"), {}, {}, {}, {}, {}, {}},
                       empties(),
                       {{}, {}, QStringLiteral("3"), {}, {}, {}, {}, {}, {}}}},
        {"no post at all: no lines", QStringLiteral("<postInfo><header/><!-- c --></postInfo>"),
         QList<Values>{}},
        {"another root: nothing", QStringLiteral("<PostInfo>%1</PostInfo>").arg(pt(QStringLiteral("1"))),
         std::nullopt},
        {"nothing trimmed or converted",
         QStringLiteral(
             "<postInfo><post isPostPoint=\" 01 \" zipCode=\"0012\"><ID>  </ID><name> Két  szó </name>"
             "<city>1.50</city></post></postInfo>"),
         QList<Values>{{QStringLiteral(" 01 "),
                        QStringLiteral("  "),
                        QStringLiteral("0012"),
                        QStringLiteral(" Két  szó "),
                        QStringLiteral("1.50"),
                        {},
                        {},
                        {},
                        {}}}},
        {"references, CDATA and the text of a value in pieces",
         QStringLiteral("<postInfo><post zipCode=\"&#x31;&#50;\"><ID>a&amp;b&lt;c&gt;&quot;&apos;</ID>"
                        "<name><![CDATA[<b>&amp;</b>]]></name><city>Sz<!-- x -->eged<i>!</i></city>"
                        "<street><name>&#337;&#x171;</name></street></post></postInfo>"),
         QList<Values>{{{},
                        QStringLiteral("a&b<c>\"'"),
                        QStringLiteral("12"),
                        QStringLiteral("<b>&amp;</b>"),
                        QStringLiteral("Szeged!"),
                        QStringLiteral("őű"),
                        {},
                        {},
                        {}}}},
        {"line breaks and tabs are kept exactly",
         QStringLiteral(
             "<postInfo><post zipCode=\"a&#10;b&#13;c\tt\"><ID>x\r\ny</ID><name>1&#13;&#10;2\t3</name>"
             "<city>\n</city></post></postInfo>"),
         // XML makes a raw CR LF one LF and a raw tab in an attribute a blank; references stay.
         QList<Values>{{{},
                        QStringLiteral("x\ny"),
                        QStringLiteral("a\nb\rc t"),
                        QStringLiteral("1\r\n2\t3"),
                        QStringLiteral("\n"),
                        {},
                        {},
                        {},
                        {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QList<Values>> got = valuesOf(writeXml(c.body));
        // Fatal on purpose: the comparison below reads both optionals, and that is valid only when
        // they agree on having a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

// One text with Hungarian letters goes through five encodings and must come out the same, which
// shows that the byte order mark or the declaration is obeyed before the values are read.
TEST_F(PostaPontTest, EncodingsOfTheFileAreHonoured)
{
    const QString text = QStringLiteral("Győr Ő ű");
    // The declaration is the part that varies and the content stays the same, so a difference in
    // the result comes from the decoding.
    auto doc = [&](const QString& decl) {
        return decl + QStringLiteral("<postInfo><post><ID>%1</ID></post></postInfo>").arg(text);
    };
    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    QStringEncoder latin2("ISO-8859-2");
    QStringEncoder cp1250("windows-1250");
    // QStringEncoder writes no byte order mark unless told to. The mark is needed here, because
    // the declaration says UTF-16 without naming the byte order.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const Case cases[] = {
        {"UTF-8 without declaration", doc(QString()).toUtf8()},
        {"UTF-8 with BOM",
         QByteArray("\xEF\xBB\xBF") + doc(QStringLiteral("<?xml version=\"1.0\"?>")).toUtf8()},
        {"ISO-8859-2 declared",
         latin2.encode(doc(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>")))},
        {"windows-1250 declared",
         cp1250.encode(doc(QStringLiteral("<?xml version='1.0' encoding = 'windows-1250' ?>")))},
        {"UTF-16 with BOM", utf16.encode(doc(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = valuesOf(write(QStringLiteral("enc.xml"), c.bytes));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), 1);
        // Position 1 is the ID column, the one value this document gives.
        EXPECT_EQ(got->at(0).at(1), text);
    }
}

// Each refusal must name the file and say what is wrong with it, down to the point, the field and
// the offending characters where one value is at fault. The wording is checked in parts, not as a
// whole.
TEST_F(PostaPontTest, BadInputIsRefusedWithAClearError)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        QStringList mentions; // besides the file's path
    };
    // A well-formed base for several cases. Its last 11 bytes are exactly </postInfo>, so cutting
    // them leaves a document whose root is not closed.
    const QByteArray good = "<postInfo><post><ID>1</ID></post></postInfo>";
    // The binary case gives its length of 16, because a plain literal would end at its first zero
    // byte. Points are counted from one, so the bad name in the second post is reported as point
    // 2.
    const Case cases[] = {
        {"mismatched tags",
         "<postInfo><post><ID>1</post></postInfo>",
         {QStringLiteral("nem jól formált"), QStringLiteral("bájtjánál")}},
        {"truncated",
         good.left(good.size() - 11),
         {QStringLiteral("nem jól formált"), QStringLiteral("csonka")}},
        {"empty file", "", {QStringLiteral("nem XML")}},
        {"plain text", "Ez nem XML, csak szöveg.\n", {QStringLiteral("nem XML")}},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {QStringLiteral("nem XML")}},
        {"two root elements", good + "<postInfo/>", {QStringLiteral("több gyökéreleme")}},
        {"a DOCTYPE declaring entities",
         "<!DOCTYPE postInfo [<!ENTITY a \"aaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;\">]><postInfo><post><ID>&b;</ID></post></postInfo>",
         {QStringLiteral("DOCTYPE"), QStringLiteral("entitás")}},
        {"an entity nobody declared",
         "<postInfo><post><ID>a&nbsp;b</ID></post></postInfo>",
         {QStringLiteral("1. csomagpont"), QStringLiteral("ID"), QStringLiteral("&nbsp;")}},
        {"a bare ampersand",
         "<postInfo><post zipCode=\"A & B\"/></postInfo>",
         {QStringLiteral("zipCode"), QStringLiteral("\"&\"")}},
        {"a reference to NUL",
         "<postInfo><post/><post><name>a&#0;b</name></post></postInfo>",
         {QStringLiteral("2. csomagpont"), QStringLiteral("&#0;")}},
        {"a control character",
         "<postInfo><post><city>a\x01z</city></post></postInfo>",
         {QStringLiteral("city"),
          QStringLiteral("XML-ben nem megengedett vezérlőkaraktert tartalmaz (U+0001)")}},
        {"a control character above nine",
         "<postInfo><post zipCode=\"a\x1Fz\"/></postInfo>",
         {QStringLiteral("zipCode"),
          QStringLiteral("XML-ben nem megengedett vezérlőkaraktert tartalmaz (U+001F)")}},
        {"broken UTF-8", "<postInfo><post><ID>\xC3\x28</ID></post></postInfo>", {QStringLiteral("UTF-8")}},
        {"an encoding nobody knows",
         "<?xml version=\"1.0\" encoding=\"x-klingon\"?>" + good,
         {QStringLiteral("x-klingon")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(QStringLiteral("bad.xml"), c.bytes);
        const QString error = errorOf(path);
        // An empty text would mean that the bad document was accepted, and then the checks below
        // would have nothing to say.
        ASSERT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
        for (const QString& m : c.mentions)
            EXPECT_TRUE(error.contains(m)) << error.toStdString() << " / " << m.toStdString();
    }

    // A file that is not there, a folder, a FIFO (opening it would wait for a writer).
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.xml"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // For these three just the path is checked in the message. An accepted path gives an empty
    // text and fails the same check.
    for (const QString& path : {m_dir.filePath(QStringLiteral("nincs.xml")), m_dir.path(), fifo}) {
        SCOPED_TRACE(path.toStdString());
        const QString error = errorOf(path);
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
    }
}

TEST_F(PostaPontTest, TheOffsetOfAParseErrorIsTheByte)
{
    // The wrong closing tag starts at offset 26. Adding the two characters of "</" gives 28, the
    // place of the tag's name, and that number is expected in the message.
    const QByteArray bytes = "<postInfo><post><ID>1</ID></pst></postInfo>";
    const QString error = errorOf(write(QStringLiteral("off.xml"), bytes));
    EXPECT_TRUE(error.contains(QStringLiteral("%1. bájtjánál").arg(bytes.indexOf("</pst>") + 2)))
        << error.toStdString();
}

// Checks both directions: the literal each engine gets for a value, and the reader that takes a
// whole line apart again. The reader is not told the engine, so it has to know both forms.
TEST(PostaPontLiteral, StaysOnOneLineAndReadsBack)
{
    using loading::PostaPontSql;
    struct Case
    {
        QString value;
        QString literal; // Firebird's
        QString msSql;   // SQL Server's
    };
    // A break cuts the literal in two and stands between the parts as a function call, with ''
    // where a part is empty, so every value starts and ends with a quote. Apostrophes are doubled.
    // A value that itself looks like such a call stays inside its quotes and must not be read back
    // as one.
    const Case cases[] = {
        {QString(), QStringLiteral("''"), QStringLiteral("''")},
        {QStringLiteral("O'Brien"), QStringLiteral("'O''Brien'"), QStringLiteral("'O''Brien'")},
        {QStringLiteral("''"), QStringLiteral("''''''"), QStringLiteral("''''''")},
        {QStringLiteral("a\nb"), QStringLiteral("'a' || ASCII_CHAR(10) || 'b'"),
         QStringLiteral("'a' + CHAR(10) + 'b'")},
        {QStringLiteral("\r\n"), QStringLiteral("'' || ASCII_CHAR(13) || '' || ASCII_CHAR(10) || ''"),
         QStringLiteral("'' + CHAR(13) + '' + CHAR(10) + ''")},
        {QStringLiteral("tab\there"), QStringLiteral("'tab\there'"), QStringLiteral("'tab\there'")},
        {QStringLiteral("x; y -- /* z"), QStringLiteral("'x; y -- /* z'"), QStringLiteral("'x; y -- /* z'")},
        {QStringLiteral("ASCII_CHAR(10)"), QStringLiteral("'ASCII_CHAR(10)'"),
         QStringLiteral("'ASCII_CHAR(10)'")},
        {QStringLiteral("' || ASCII_CHAR(1) || '"), QStringLiteral("''' || ASCII_CHAR(1) || '''"),
         QStringLiteral("''' || ASCII_CHAR(1) || '''")},
        {QStringLiteral("' + CHAR(1) + '\x01"), QStringLiteral("''' + CHAR(1) + ''' || ASCII_CHAR(1) || ''"),
         QStringLiteral("''' + CHAR(1) + ''' + CHAR(1) + ''")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(loading::postaPontLiteral(c.value), c.literal);
        // The same expectation as the line above, which fixes Firebird's form as the default when
        // no engine is given.
        EXPECT_EQ(loading::postaPontLiteral(c.value, PostaPontSql::Firebird), c.literal);
        EXPECT_EQ(loading::postaPontLiteral(c.value, PostaPontSql::MsSql), c.msSql);
        // Every value of a line reads back exactly, wherever it stands, in either engine's form.
        for (const PostaPontSql sql : {PostaPontSql::Firebird, PostaPontSql::MsSql}) {
            // The value goes into the first and the last column, next to the opening of the list
            // and to its end, while the seven between stay empty. That tests the reader at both
            // borders.
            Values values = empties();
            values[0] = c.value;
            values[8] = c.value;
            QString line = kHead;
            for (int i = 0; i < 9; ++i)
                line += (i ? QStringLiteral(", ") : QString()) + loading::postaPontLiteral(values[i], sql);
            line += QStringLiteral(");");
            // The line was built by hand above, with the same head, separators and ending as a
            // generated one, so the reader is tested without a document.
            EXPECT_EQ(loading::postaPontLineValues(line), values) << line.toStdString();
        }
    }
    // Lines of another shape are not ours.
    for (const QString& line : {QStringLiteral("memoPostapont"), QString(), kHead + QStringLiteral("'a');"),
                                kHead + QStringLiteral("'1', '2', '3', '4', '5', '6', '7', '8', '9'); x")})
        EXPECT_FALSE(loading::postaPontLineValues(line).has_value()) << line.toStdString();
}

// Follows one memo through a cancel, two good files, a file with another root and two bad ones. A
// good file replaces the content, and after each of the others the memo still holds what it had.
TEST_F(PostaPontTest, LoadFillsTheMemoOnlyWithAChosenWellFormedPostInfo)
{
    TdmDorvak dm(m_dir.path());
    // It is not passed to the load, yet it answers the load's file question and records what was
    // asked. An answer has to be set before each load.
    ui::ScriptedDialogs dialogs;
    // The memo starts with a line that is no insert statement, so untouched content can be told
    // from loaded content.
    ui::StringMemo memo({QStringLiteral("memoPostapont")});
    int shown = 0;
    // The callback counts how often the page is shown, which happens for every chosen file, even
    // one that is refused afterwards.
    auto load = [&] { loading::XMLToPosta(dm, memo, [&] { ++shown; }); };
    const QString first = write(QStringLiteral("a.xml"),
                                "<postInfo><post><ID>A1</ID></post><post><ID>A2</ID></post></postInfo>");
    const QString second = write(QStringLiteral("b.xml"), "<postInfo><post><ID>B1</ID></post></postInfo>");
    const QString other = write(QStringLiteral("c.xml"), "<root><post><ID>C1</ID></post></root>");
    const QString broken = write(QStringLiteral("d.xml"), "<postInfo><post>");
    // The first point is fine and the second holds a paragraph separator, so the refusal has to
    // come without the first point's line left in the memo.
    const QString separator =
        write(QStringLiteral("e.xml"),
              QStringLiteral("<postInfo><post/><post><ID>E\u2029F</ID></post></postInfo>").toUtf8());

    // Shows each memo line as its point's ID. For a line that is no insert statement the list has
    // a single element, so position 1 falls back to the line itself.
    auto ids = [&] {
        QStringList out;
        for (const QString& line : memo.lines())
            out << loading::postaPontLineValues(line).value_or(Values{line}).value(1, line);
        return out;
    };

    dialogs.setNextCancel();
    load();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(memo.lines(), QStringList{QStringLiteral("memoPostapont")});
    // The question is recorded with its kind and its filter, so this also fixes which files the
    // dialog offers.
    EXPECT_EQ(dialogs.fileQuestions(), QStringList{QStringLiteral("open:XML állományok|*.xml")});

    dialogs.setNextFileName(first);
    load();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("A1"), QStringLiteral("A2")}));

    dialogs.setNextFileName(second);
    load();
    // B1 stands alone: a load replaces the earlier points and does not add to them.
    EXPECT_EQ(ids(), QStringList{QStringLiteral("B1")});

    // Another root: the page is shown and the memo keeps its content.
    dialogs.setNextFileName(other);
    load();
    // The two good files and the one with the other root each showed the page, while the cancelled
    // choice did not.
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(ids(), QStringList{QStringLiteral("B1")});

    for (const QString& bad : {broken, separator}) {
        SCOPED_TRACE(bad.toStdString());
        dialogs.setNextFileName(bad);
        EXPECT_THROW(load(), loading::PostaPontError);
        EXPECT_EQ(ids(), QStringList{QStringLiteral("B1")});
    }
    // Both refused files raised the count from 3 to 5, so the page is shown before the document is
    // read.
    EXPECT_EQ(shown, 5);
    // Errors travel to the caller as exceptions, and the load opens no message box of its own.
    EXPECT_TRUE(dialogs.boxes().empty());
}

// Fixes the script's form on disk: the file's name, its encoding, and CR LF after every line, the
// last one included.
TEST_F(PostaPontTest, SavedScriptIsWindows1250WithCrLf)
{
    const QString folder = m_dir.path();
    // The letters ő and Ű and the euro sign all exist in Windows-1250. The second line is no
    // statement and is saved as it stands, since the lines are written without being checked for
    // their shape.
    const QStringList lines{kHead + QStringLiteral("'1', 'ő', '', 'Ű€', '', '', '', '', '');"),
                            QStringLiteral("memoPostapont")};
    const QString path = loading::savePostaPontScript(folder, lines);
    EXPECT_EQ(path, folder + QDir::separator() + QStringLiteral("csomagpont.sql"));
    EXPECT_EQ(read(path),
              QByteArray(QStringEncoder("windows-1250")
                             .encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))));

    // Saved again it replaces the file.
    loading::savePostaPontScript(folder, {QStringLiteral("memoPostapont")});
    // The second script is much shorter than the first, so any rest of the old content would show
    // here.
    EXPECT_EQ(read(path), QByteArray("memoPostapont\r\n"));
}

// Nothing is replaced by a question mark: one character that the encoding lacks refuses the whole
// save, and the script already in the folder stays as it was.
TEST_F(PostaPontTest, AValueWindows1250CannotHoldRefusesTheSave)
{
    const QString path = m_dir.filePath(QStringLiteral("csomagpont.sql"));
    // An earlier script stands under the name, so the test can see whether a refused save touched
    // it.
    write(QStringLiteral("csomagpont.sql"), "korabbi\r\n");
    struct Case
    {
        QString value;
        QString code;
    };
    // The emoji is two UTF-16 units but has to be named as one code point, U+1F600. In the last
    // value the question marks and ő can be stored, so a real question mark must not be mistaken
    // for a failed conversion and U+4E2D is the one reported.
    const Case cases[] = {
        {QStringLiteral("Москва"), QStringLiteral("U+041C")},
        {QStringLiteral("a😀"), QStringLiteral("U+1F600")},
        {QStringLiteral("sor\u2028köz"), QStringLiteral("U+2028")},
        {QStringLiteral("?\u0151?\u4E2D"), QStringLiteral("U+4E2D")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        // The first line can be stored, so the message has to point at the second, both by its
        // number and by its point's ID.
        const QStringList lines{kHead + QStringLiteral("'1', 'P1', '', 'Jó', '', '', '', '', '');"),
                                kHead + QStringLiteral("'1', 'P2', '', %1, '', '', '', '', '');")
                                            .arg(loading::postaPontLiteral(c.value))};
        try {
            loading::savePostaPontScript(m_dir.path(), lines);
            ADD_FAILURE() << "saved";
        } catch (const loading::PostaPontError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("2. sor"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"P2\""))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.code)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path))) << e.message().toStdString();
        }
        // Byte for byte the earlier content: the failure may not leave a half-written or emptied
        // file.
        EXPECT_EQ(read(path), QByteArray("korabbi\r\n"));
    }
    // A line the operator typed is named by its number.
    try {
        // This line has no ID to name, so its number, counted from one, is what leads the operator
        // to it.
        loading::savePostaPontScript(m_dir.path(), {QStringLiteral("ok"), QStringLiteral("-- 中")});
        ADD_FAILURE() << "saved";
    } catch (const loading::PostaPontError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("2. sor"))) << e.message().toStdString();
    }
}

// Covers the three ways out: a cancelled folder question gives an empty path and no box, a save
// gives the path and one message, and a failed write gives an exception and no message of success.
TEST_F(PostaPontTest, SaveAsksForTheFolder)
{
    ui::ScriptedDialogs dialogs;
    dialogs.setNextFolderCancel();
    EXPECT_EQ(loading::SavePostaPont({QStringLiteral("x")}), QString());
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("csomagpont.sql"))));

    dialogs.setNextFolder(m_dir.path());
    const QString path = loading::SavePostaPont({QStringLiteral("memoPostapont")});
    EXPECT_EQ(read(path), QByteArray("memoPostapont\r\n"));
    // Fatal, because the next check reads the first box and would run past the end of an empty
    // list.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0],
              (ui::ScriptedDialogs::Box{ui::BoxKind::Message, QStringLiteral("A mentés megtörtént"),
                                        ui::Buttons::Ok}));

    // A folder that cannot be written: the error names the file, no success box.
    dialogs.clear();
    // Neither this folder nor its parent exists, so the script cannot be created in it.
    dialogs.setNextFolder(m_dir.filePath(QStringLiteral("nincs/ilyen")));
    try {
        // The error has to leave the function as an exception that names the script, so the caller
        // can tell it from a cancel, which returns normally.
        loading::SavePostaPont({QStringLiteral("x")});
        ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("csomagpont.sql"))) << e.what();
    }
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(PostaPontTest, AFileOverTheLimitIsRefusedBeforeItIsRead)
{
    // The postal service's list is a few MB; 256 MiB still lets a list of everything through.
    EXPECT_EQ(loading::kPostaPontMaxFileBytes, qint64(256) * 1024 * 1024);
    // ru_maxrss is the highest memory use of the process so far and does not fall again, so the
    // difference of two readings shows how far the peak rose between them.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // One byte over the limit, 268435457, tests the border itself, and 40 GiB does not fit 32
    // bits. The shifts start from a qint64, as an int would overflow.
    for (const qint64 size : {loading::kPostaPontMaxFileBytes + 1, qint64(1) << 30, qint64(40) << 30}) {
        SCOPED_TRACE(size);
        // Sparse: the size is there, the disk is not used.
        const QString path = m_dir.filePath(QStringLiteral("nagy.xml"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The file begins like a real list, so its size has to be the reason for the refusal
            // and not its first bytes.
            f.write("<postInfo>");
            ASSERT_TRUE(f.resize(size));
        }
        const QString error = errorOf(path);
        // The whole text is compared, with the size in bytes as the file system gives it. For the
        // first file that is 268435457.
        EXPECT_EQ(error, QStringLiteral("A csomagpont fájl nem tölthető be: %1: a fájl %2 bájt, nagyobb a "
                                        "csomagpont fájlok felső határánál (256 MB); a posta csomagpont "
                                        "listája néhány MB, ez a fájl nem az")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(size));
        QFile::remove(path);
    }
    // Nothing of the files was held.
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Linux counts this in KiB, so the bound is 64 MiB, a quarter of the smallest file tried.
    // Reading any of them whole would break it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

// The offset in the message counts the bytes of the file that stand before the NUL, whatever the
// encoding. Each case keeps those bytes apart, and their number is the expected offset.
TEST_F(PostaPontTest, ANulIsNamedWithItsOffset)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        QByteArray before; // the bytes before the NUL
        QString kind;
    };
    const QString byte = QStringLiteral("NUL bájt (0x00)");
    const QByteArray head = "<postInfo><post><ID>1";
    const QByteArray attr = "<postInfo><post zipCode=\"1";
    // Ends with ő as the single byte 0xF5. In UTF-8 the letter takes two bytes, so an offset
    // counted after conversion would be one too high.
    const QByteArray cp1250 = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><postInfo><post><name>\xF5";
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    // The byte order mark takes 2 bytes and the 21 characters take 42, so the expected offset is
    // 44.
    const QByteArray utf16Head = utf16.encode(QStringLiteral("<postInfo><post><ID>1"));
    // A second encoder without the mark, because the text after the NUL continues the same file
    // and must not bring another mark into its middle.
    QStringEncoder utf16Tail(QStringConverter::Utf16LE);
    // Made from a count and a character, since a literal holding just a zero byte would turn into
    // an empty array.
    const QByteArray nul(1, '\0');
    // A UTF-16 file has zero bytes in every plain letter, so there it takes two of them forming
    // one character to count as a NUL, and the message speaks of a character and not of a byte.
    const Case cases[] = {
        {"in an element's text", head + nul + "2</ID></post></postInfo>", head, byte},
        {"in an attribute", attr + nul + "2\"/></postInfo>", attr, byte},
        {"after the root element", QByteArray("<postInfo/>") + nul + "<x/>", "<postInfo/>", byte},
        {"in a windows-1250 file", cp1250 + nul + "</name></post></postInfo>", cp1250, byte},
        {"a NUL character of a UTF-16 file",
         utf16Head + nul + nul + QByteArray(utf16Tail.encode(QStringLiteral("</ID></post></postInfo>"))),
         utf16Head, QStringLiteral("NUL karakter (U+0000)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(QStringLiteral("nul.xml"), c.bytes);
        EXPECT_EQ(errorOf(path), QStringLiteral("A csomagpont fájl nem tölthető be: %1: %2 áll a fájl %3. "
                                                "bájtjánál; XML fájlban ilyen nem lehet (sérült vagy nem XML "
                                                "fájl?)")
                                     .arg(QDir::toNativeSeparators(path), c.kind)
                                     .arg(c.before.size()));
    }
}

/// A memo that keeps only its first lines, as a memo with a line limit would.
class ShortMemo final : public ui::Memo
{
public:
    // The starting lines are taken as they are, without the limit that append applies.
    explicit ShortMemo(QStringList lines) : m_lines(std::move(lines)) {}
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        // From the third line on, a line is dropped without any sign to the caller, so the load
        // can notice it only by reading the memo back.
        if (m_lines.size() < 2)
            m_lines << line;
    }
    QStringList lines() const override { return m_lines; }

private:
    QStringList m_lines;
};

// Three lines go in and two are held. The load has to compare the memo with what it made, put the
// old content back and report the difference.
TEST_F(PostaPontTest, ALoadTheMemoDoesNotHoldExactlyIsUndone)
{
    TdmDorvak dm(m_dir.path());
    ui::ScriptedDialogs dialogs;
    // One old line, which fits under this memo's limit of two, so putting it back can succeed.
    ShortMemo memo({QStringLiteral("régi")});
    const QString path =
        write(QStringLiteral("h.xml"),
              "<postInfo><post><ID>1</ID></post><post><ID>2</ID></post><post><ID>3</ID></post>"
              "</postInfo>");
    dialogs.setNextFileName(path);
    try {
        // An empty callback is given here, and the load has to work without one.
        loading::XMLToPosta(dm, memo, {});
        ADD_FAILURE() << "loaded";
    } catch (const loading::PostaPontError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("A csomagpont fájl nem tölthető be: %1: a memó nem pontosan a "
                                 "fájlból készült sorokat tartalmazza (3 sor helyett 2, az első "
                                 "eltérés a(z) 3. sorban); a memó a korábbi tartalmát kapta vissza")
                      .arg(QDir::toNativeSeparators(path)));
    }
    EXPECT_EQ(memo.lines(), QStringList{QStringLiteral("régi")});
}

// Such a character would split one statement over two memo lines. The load refuses it by naming
// the point and the character, and the memo keeps its old content.
TEST_F(PostaPontTest, AValueTheMemoWouldBreakAtIsRefused)
{
    TdmDorvak dm(m_dir.path());
    ui::ScriptedDialogs dialogs;
    // The characters a text document starts a new line at (or shows as one), in a value of
    // either kind, of the second point.
    const char16_t breaks[] = {0x2028, 0x2029, 0xFDD0, 0xFDD1};
    for (const char16_t b : breaks) {
        for (const bool attribute : {false, true}) {
            // QString::number writes hexadecimal digits in small letters, while the message has
            // capitals: 0xFDD0 has to appear as FDD0.
            const QString code = QString::number(unsigned(b), 16).toUpper();
            SCOPED_TRACE(code.toStdString() + (attribute ? " attribute" : " element"));
            ui::StringMemo memo({QStringLiteral("régi")});
            const QString value = QStringLiteral("a") + QChar(b) + QStringLiteral("b");
            // Either way the second point keeps its ID P2, which the message must give together
            // with the point's number, while the first point is faultless.
            const QString second = attribute
                                       ? QStringLiteral("<post zipCode=\"%1\"><ID>P2</ID></post>").arg(value)
                                       : QStringLiteral("<post><ID>P2</ID><name>%1</name></post>").arg(value);
            const QString path =
                write(QStringLiteral("t.xml"), (QStringLiteral("<postInfo><post><ID>P1</ID></post>") +
                                                second + QStringLiteral("</postInfo>"))
                                                   .toUtf8());
            dialogs.setNextFileName(path);
            try {
                loading::XMLToPosta(dm, memo, {});
                ADD_FAILURE() << "loaded";
            } catch (const loading::PostaPontError& e) {
                EXPECT_EQ(
                    e.message(),
                    QStringLiteral("A csomagpont fájl nem tölthető be: %1: a(z) 2. csomagpont (azonosító: "
                                   "\"P2\") egyik értéke olyan karaktert (U+%2) tartalmaz, amely a memóban "
                                   "sortörés volna, és a Windows-1250 kódolás sem tudja tárolni")
                        .arg(QDir::toNativeSeparators(path), code));
            }
            EXPECT_EQ(memo.lines(), QStringList{QStringLiteral("régi")});
        }
    }
}

// The configured database type chooses how a line break is written, || with ASCII_CHAR or + with
// CHAR. The rest of the line is the same for both engines.
TEST_F(PostaPontTest, MsSqlModeWritesSqlServersCharacterFunction)
{
    TdmDorvak dm(m_dir.path());
    ui::ScriptedDialogs dialogs;
    // The breaks are written as references, since a raw CR would reach the value as LF. The two
    // bytes C3 A9 are é in UTF-8.
    const QString path =
        write(QStringLiteral("m.xml"), "<postInfo><post isPostPoint=\"1\"><ID>M'1</ID><name>k\xC3\xA9t&#10;"
                                       "sor&#13;</name></post></postInfo>");
    // The value ends in CR, so the literal closes with an empty '' after the last function call.
    const QString firebird = QStringLiteral("'két' || ASCII_CHAR(10) || 'sor' || ASCII_CHAR(13) || ''");
    const QString msSql = QStringLiteral("'két' + CHAR(10) + 'sor' + CHAR(13) + ''");
    struct Case
    {
        const char* dbtype;
        QString name;
    };
    // An empty type means Firebird, and the name MSSQL counts in small letters too.
    const Case cases[] = {{"", firebird}, {"FB", firebird}, {"MSSQL", msSql}, {"mssql", msSql}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbtype);
        // Set before each load on the same data module, so the type is read at the time of the
        // load and not kept from an earlier one.
        dm.dbtype = QString::fromLatin1(c.dbtype);
        ui::StringMemo memo;
        dialogs.setNextFileName(path);
        loading::XMLToPosta(dm, memo, {});
        const QString line = kHead + QStringLiteral("'1', 'M''1', '', %1, '', '', '', '', '');").arg(c.name);
        EXPECT_EQ(memo.lines(), QStringList{line});
        // The doubled apostrophe, the LF and the closing CR all come back from either engine's
        // form, and the result is the same for all four types.
        EXPECT_EQ(loading::postaPontLineValues(line), (Values{QStringLiteral("1"),
                                                              QStringLiteral("M'1"),
                                                              {},
                                                              QStringLiteral("két\nsor\r"),
                                                              {},
                                                              {},
                                                              {},
                                                              {},
                                                              {}}));
    }
}

} // namespace
