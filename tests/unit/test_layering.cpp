// The house's arrows point down: app -> operations -> data -> platform, with useful beside
// platform. An operation uses the grid but no other operation; platform uses nothing above it.

#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <set>

namespace {

const std::set<QString> kOperations{QStringLiteral("maintenance"), QStringLiteral("loading"),
                                    QStringLiteral("updates"), QStringLiteral("tools"),
                                    QStringLiteral("grid")};

/// The folders a file of `room` may include from, besides its own.
std::set<QString> allowed(const QString& room)
{
    const std::set<QString> below{QStringLiteral("platform"), QStringLiteral("useful")};
    if (room == QLatin1String("platform"))
        return {};
    if (room == QLatin1String("useful"))
        return {QStringLiteral("platform")};
    if (room == QLatin1String("data"))
        return below;
    if (kOperations.count(room)) {
        std::set<QString> s = below;
        s.insert(QStringLiteral("data"));
        s.insert(QStringLiteral("grid"));
        return s;
    }
    // app: everything
    std::set<QString> s = below;
    s.insert(QStringLiteral("data"));
    s.insert(kOperations.begin(), kOperations.end());
    return s;
}

/// Every include of the program's own files that runs up or sideways, as "file -> include".
QStringList arrowsUp(const QString& srcDir)
{
    static const QRegularExpression room(QStringLiteral("^[a-z]+$"));
    QStringList wrong;
    for (const testenv::Include& inc : testenv::includesUnder(srcDir)) {
        const QString target = inc.target.section(QLatin1Char('/'), 0, 0);
        if (!inc.quoted || !inc.target.contains(QLatin1Char('/')) || !room.match(target).hasMatch())
            continue;
        const QString from = inc.file.section(QLatin1Char('/'), 0, 0);
        if (target != from && !allowed(from).count(target))
            wrong << inc.file + QStringLiteral(" -> ") + inc.target;
    }
    wrong.sort();
    return wrong;
}

} // namespace

TEST(Layering, NoIncludeRunsUp)
{
    const QString src = testenv::sourceDir();
    ASSERT_TRUE(QDir(src).exists(QStringLiteral("app"))) << src.toStdString();
    const QStringList wrong = arrowsUp(src);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString();
}

TEST(Layering, TheCheckSeesAnArrowThatRunsUp)
{
    // Proven on a scratch tree: data may not use an operation, platform nothing above it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::map<QString, QByteArray> files{
        {QStringLiteral("data/A.cpp"), "#include \"maintenance/X.h\"\n#include \"platform/os/Y.h\"\n"},
        {QStringLiteral("platform/os/Y.h"), "#include \"useful/uUseful.h\"\n"},
        {QStringLiteral("loading/L.cpp"), "#include \"grid/G.h\"\n#include \"tools/T.h\"\n"},
        {QStringLiteral("app/M.cpp"), "#include \"loading/L.h\"\n"},
    };
    ASSERT_TRUE(testenv::writeTree(dir.path(), files));
    EXPECT_EQ(arrowsUp(dir.path()), (QStringList{QStringLiteral("data/A.cpp -> maintenance/X.h"),
                                                 QStringLiteral("loading/L.cpp -> tools/T.h"),
                                                 QStringLiteral("platform/os/Y.h -> useful/uUseful.h")}));
}
