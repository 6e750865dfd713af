/*
 * Runs parseSqlMarkers over a table of SQL texts and compares both results of each call: the text
 * for the server, in which every parameter has become a question mark, and the list of marker
 * names in order of appearance.
 */
#include "platform/db/Statement.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// What reaches the server and which markers it holds, for texts where a marker is easily
// mistaken: inside quotes and comments, casts, PSQL's variables after a digit.
TEST(SqlMarkers, OnlyRealMarkersBecomeParameters)
{
    struct Case
    {
        const char* what;
        QString sql;
        QString server;
        // One entry per marker, in text order and in upper case, so :id and :Id both give ID. A
        // bare ? takes an empty name to keep its place, and a name used twice is listed twice.
        std::vector<QString> names;
    };
    const Case cases[] = {
        {"names and a question mark",
         u"select * from t where a = :id and b = ? and c = :Id"_s,
         u"select * from t where a = ? and b = ? and c = ?"_s,
         {u"ID"_s, u""_s, u"ID"_s}},
        {"inside quotes",
         u"select ':x', \"a:b\" from t where c = :c"_s,
         u"select ':x', \"a:b\" from t where c = ?"_s,
         {u"C"_s}},
        {"in comments",
         u"select 1 -- :x ?\nfrom t /* :y ? */ where a = :a"_s,
         u"select 1 -- :x ?\nfrom t /* :y ? */ where a = ?"_s,
         {u"A"_s}},
        {"a cast", u"select a::integer, :p::text from t"_s, u"select a::integer, ?::text from t"_s, {u"P"_s}},
        {"a digit after the colon",
         u"select '1' from t where a = b:1"_s,
         u"select '1' from t where a = b:1"_s,
         {}},
        {"a quote left open", u"select ':x from t"_s, u"select ':x from t"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const db::SqlMarkers m = db::parseSqlMarkers(c.sql);
        EXPECT_EQ(m.serverSql, c.server);
        EXPECT_EQ(m.names, c.names);
    }
}
