// The package-point script against the private server: the saved script, run the way an
// operator runs it, gives every value back exactly in csomagpont.

#include "loading/PostaPont.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <array>

namespace {

using Point = std::array<QString, 9>; // in the order of the columns

// The position in this list is the position in a Point, so kColumns[i] and expected[i] belong
// together; the select list is built from it and the values are then read back by name. Moving an
// entry here means moving it in the test's points and in the indexes pointXml picks.
const char* const kColumns[9] = {
    "csomagpont_isPostPoint", "csomagpont_id",          "csomagpont_zipcode",
    "csomagpont_name",        "csomagpont_city",        "csomagpont_streetname",
    "csomagpont_street_type", "csomagpont_housenumber", "csomagpont_servicepointType"};

// Goes through the value one character at a time, so the "&" of an entity it has just written is
// not escaped a second time: "a<b" gives "a&lt;b" and not "a&amp;lt;b". A line feed or a tab stays
// raw, since element text keeps them.
QString escapeText(const QString& v)
{
    QString out;
    for (const QChar c : v) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("&#13;"); // a raw one would become a line feed
        else
            out += c;
    }
    return out;
}

QString escapeAttribute(const QString& v)
{
    // The text escaping has to come first: done after the replacements below, it would turn the
    // "&" of "&quot;" into "&amp;quot;". It also takes care of "\r", which is why only the line
    // feed and the tab are left for the attribute.
    QString out = escapeText(v);
    // A raw line break or tab in an attribute would become a blank.
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    out.replace(QLatin1Char('\n'), QStringLiteral("&#10;"));
    out.replace(QLatin1Char('\t'), QStringLiteral("&#9;"));
    return out;
}

QString pointXml(const Point& p)
{
    // The markers follow the XML while the values follow the columns: the ID is p[1] although
    // zipCode, p[2], comes before it, and ServicePointType is p[8] although it stands ahead of the
    // street. One arg call with nine strings replaces them in a single pass, so a "%" in a value
    // can't be taken for a marker.
    return QStringLiteral("<post isPostPoint=\"%1\" zipCode=\"%2\"><ID>%3</ID><name>%4</name><city>%5</city>"
                          "<ServicePointType>%6</ServicePointType><street><name>%7</name><type>%8</type>"
                          "<houseNumber>%9</houseNumber></street></post>\n")
        .arg(escapeAttribute(p[0]), escapeAttribute(p[2]), escapeText(p[1]), escapeText(p[3]),
             escapeText(p[4]), escapeText(p[8]), escapeText(p[5]), escapeText(p[6]), escapeText(p[7]));
}

TEST(PostaPontScript, RunThroughTheServerGivesTheValuesBackExactly)
{
    testenv::TempDir dir;
    const QString db = dir.file(QStringLiteral("posta.fdb"));
    testenv::createDatabase(db, {QStringLiteral("kovador_schema.sql")});
    struct Drop
    {
        QString path;
        // Runs on an early return from an ASSERT too. The connection and the query declared
        // further down are destroyed before it, and the temporary folder, declared above it, after
        // it.
        ~Drop() { testenv::dropDatabase(path); }
    } drop{db};

    // The ids order the rows when they are read back.
    const QList<Point> points{
        {QStringLiteral("1"), QStringLiteral("01"), QStringLiteral("1011"),
         QStringLiteral("O'Brien's ''Shop''"), QStringLiteral("Budapest"), QStringLiteral("Fő"),
         QStringLiteral("utca"), QStringLiteral("1."), QStringLiteral("PM")},
        {QStringLiteral("0"), QStringLiteral("02"), QStringLiteral("0012"),
         QStringLiteral("a;b'); delete from csomagpont; --"), QStringLiteral("\"Pécs\""),
         QStringLiteral("/* nem megjegyzés */"), QStringLiteral("--"), QStringLiteral("ASCII_CHAR(10)"),
         QStringLiteral("&<>")},
        {QStringLiteral("1\n"), QStringLiteral("03"), QStringLiteral("a\tb"), QStringLiteral("két\nsor"),
         QStringLiteral("CR\r\nLF\r"), QStringLiteral("\nelején"), QStringLiteral("végén\n"),
         QStringLiteral("\n\n"), QStringLiteral("tab\tbenne")},
        {QStringLiteral(" 1 "), QStringLiteral("04"), QStringLiteral("  "),
         QStringLiteral("Árvíztűrő tükörfúrógép ŐŰ őű"), QStringLiteral("Győr € „idézet”"),
         QStringLiteral("  szóközök  "), QString(), QString(), QString()},
    };
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<postInfo>\n");
    for (const Point& p : points)
        xml += pointXml(p);
    xml += QStringLiteral("</postInfo>\n");
    const QString xmlPath = dir.file(QStringLiteral("pontok.xml"));
    {
        // The block closes the file at its end, so that what was written is on the disk before
        // postaPontInsertLines opens the path.
        QFile f(xmlPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }

    const std::optional<QStringList> lines =
        loading::postaPontInsertLines(xmlPath, loading::PostaPontSql::Firebird);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), points.size());

    // SQL Server's script of the same points (no SQL Server here, and PostgreSQL does not take
    // its CHAR(n) and "+"): the text joins the same characters in with its own function and
    // gives the same values back.
    const std::optional<QStringList> msSql =
        loading::postaPontInsertLines(xmlPath, loading::PostaPontSql::MsSql);
    ASSERT_TRUE(msSql.has_value());
    ASSERT_EQ(msSql->size(), points.size());
    for (qsizetype i = 0; i < msSql->size(); ++i) {
        SCOPED_TRACE(points[i][1].toStdString());
        const QString& line = msSql->at(i);
        // Turns ' + CHAR(10) + ' into ' || ASCII_CHAR(10) || ', after which the two scripts must
        // agree character for character. The pattern asks for the quotes around the call, so the
        // house number that is itself the text ASCII_CHAR(10) is left as it is.
        QString firebirdForm = line;
        firebirdForm.replace(QRegularExpression(QStringLiteral("' \\+ CHAR\\((\\d+)\\) \\+ '")),
                             QStringLiteral("' || ASCII_CHAR(\\1) || '"));
        EXPECT_EQ(firebirdForm, lines->at(i));
        EXPECT_EQ(line.contains(QLatin1String(" + CHAR(")),
                  lines->at(i).contains(QLatin1String(" || ASCII_CHAR(")));
        const std::optional<QStringList> values = loading::postaPontLineValues(line);
        ASSERT_TRUE(values.has_value()) << line.toStdString();
        EXPECT_EQ(*values, QStringList(points[i].begin(), points[i].end()));
    }
    const QString script = loading::savePostaPontScript(dir.path(), *lines);

    // As an operator would run it: the file itself, in its own character set.
    QProcess isql;
    // With -b isql stops at the first statement that fails and ends with an exit code other than
    // zero, which the check below relies on.
    isql.start(QStringLiteral("isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), QStringLiteral("WIN1250"),
                QStringLiteral("-user"), testenv::user(), QStringLiteral("-password"), testenv::password(),
                QStringLiteral("-i"), script, testenv::serverPath(db)});
    ASSERT_TRUE(isql.waitForFinished(60000));
    EXPECT_EQ(isql.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(isql.readAllStandardError()), QString());

    db::Connection conn;
    conn.setParams(testenv::params(db));
    db::Query q(&conn);
    QStringList columns;
    for (const char* c : kColumns)
        columns << QString::fromLatin1(c);
    q.setSql(QStringLiteral("select %1 from csomagpont order by csomagpont_id")
                 .arg(columns.join(QStringLiteral(", "))));
    q.open();
    for (const Point& expected : points) {
        SCOPED_TRACE(expected[1].toStdString());
        ASSERT_FALSE(q.eof());
        for (int i = 0; i < 9; ++i) {
            // Needed beside the comparison, because a NULL would read as an empty string and pass
            // it: the last three fields of point 04 are empty and must be stored as empty text.
            EXPECT_FALSE(q.isNull(columns[i])) << kColumns[i];
            EXPECT_EQ(q.value(columns[i]).toString(), expected[size_t(i)]) << kColumns[i];
        }
        q.next();
    }
    EXPECT_TRUE(q.eof());
}

} // namespace
