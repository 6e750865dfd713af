// The scheduler's backup without a server: its command line, how its exit codes combine, which
// names count as its own backups and what the removal of the oldest ones leaves.

#include "maintenance/UnattendedBackup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace maintenance;

namespace {

struct ArgumentsCase
{
    QStringList arguments;
    bool verify;
    int keep;
    QString problem; ///< empty: accepted
};

void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.arguments.join(QLatin1Char(' ')).toStdString();
}

class UnattendedArguments : public ::testing::TestWithParam<ArgumentsCase>
{
};

TEST_P(UnattendedArguments, AreReadOrNamed)
{
    const ArgumentsCase& c = GetParam();
    const UnattendedCommandLine line = parseUnattendedArguments(c.arguments);
    EXPECT_EQ(line.problem, c.problem);
    if (c.problem.isEmpty()) {
        EXPECT_EQ(line.options.verify, c.verify);
        EXPECT_EQ(line.options.keep, c.keep);
    }
}

QString unknown(const QString& shown)
{
    return QStringLiteral("Ismeretlen paraméter: „%1” (ismert paraméterek: -verify, -keep N)").arg(shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnattendedArguments,
    ::testing::Values(
        ArgumentsCase{{}, false, 0, {}}, ArgumentsCase{{QStringLiteral("-verify")}, true, 0, {}},
        ArgumentsCase{{QStringLiteral("-keep"), QStringLiteral("7")}, false, 7, {}},
        ArgumentsCase{{QStringLiteral("-keep"), QStringLiteral("2"), QStringLiteral("-verify")}, true, 2, {}},
        ArgumentsCase{{QStringLiteral("-verify"), QStringLiteral("-keep"), QStringLiteral("1")}, true, 1, {}},
        ArgumentsCase{{QStringLiteral("-loadtarifa")}, false, 0, unknown(QStringLiteral("-loadtarifa"))},
        ArgumentsCase{{QStringLiteral("-Verify")}, false, 0, unknown(QStringLiteral("-Verify"))},
        ArgumentsCase{{QStringLiteral("-verify"), QStringLiteral("-verify")},
                      false,
                      0,
                      unknown(QStringLiteral("-verify"))},
        ArgumentsCase{{QStringLiteral("-keep")}, false, 0, unknown(QStringLiteral("-keep"))},
        ArgumentsCase{
            {QStringLiteral("-keep"), QStringLiteral("0")}, false, 0, unknown(QStringLiteral("-keep 0"))},
        ArgumentsCase{
            {QStringLiteral("-keep"), QStringLiteral("-3")}, false, 0, unknown(QStringLiteral("-keep -3"))},
        ArgumentsCase{
            {QStringLiteral("-keep"), QStringLiteral("+3")}, false, 0, unknown(QStringLiteral("-keep +3"))},
        ArgumentsCase{
            {QStringLiteral("-keep"), QStringLiteral("3x")}, false, 0, unknown(QStringLiteral("-keep 3x"))},
        ArgumentsCase{{QStringLiteral("-keep"), QStringLiteral("99999999999")},
                      false,
                      0,
                      unknown(QStringLiteral("-keep 99999999999"))},
        ArgumentsCase{
            {QStringLiteral("-keep"), QStringLiteral("2"), QStringLiteral("-keep"), QStringLiteral("3")},
            false,
            0,
            unknown(QStringLiteral("-keep"))},
        // A line a log shows as one line: control characters are written out.
        ArgumentsCase{
            {QStringLiteral("-x\n\x1b[2J")}, false, 0, unknown(QStringLiteral("-x\\x0a\\x1b[2J"))}));

TEST(UnattendedArgumentsLength, AVeryLongParameterIsCut)
{
    const UnattendedCommandLine line = parseUnattendedArguments({QString(100000, QLatin1Char('a'))});
    EXPECT_EQ(line.problem, unknown(QString(200, QLatin1Char('a')) + QStringLiteral("…")));
}

TEST(UnattendedExitCodes, TheMoreSeriousWins)
{
    struct Case
    {
        int a, b, worse;
    };
    const Case cases[] = {
        {kUnattendedDone, kUnattendedDone, kUnattendedDone},
        {kUnattendedDone, kBackupNotVerified, kBackupNotVerified},
        {kBackupNotVerified, kBackupNotWritten, kBackupNotWritten},
        {kBackupNotWritten, kBackupNotVerified, kBackupNotWritten},
        {kDatabaseUnreachable, kBackupNotWritten, kDatabaseUnreachable},
        {kBackupNotVerified, kDatabaseUnreachable, kDatabaseUnreachable},
        {kUnattendedDone, kDatabaseUnreachable, kDatabaseUnreachable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worseExit(c.a, c.b), c.worse) << c.a << " " << c.b;
}

TEST(UnattendedNames, OnlyTheExactPatternIsOwn)
{
    struct Case
    {
        const char* name;
        const char* prefix;
        bool own;
    };
    const Case cases[] = {
        {"dorvak_auto20261221230000.gbk", kAutoPrefix, true},
        {"dorvak_auto_arc20261221230000.gbk", kAutoArchivePrefix, true},
        // The archive's backups are not the main database's, nor the other way round.
        {"dorvak_auto_arc20261221230000.gbk", kAutoPrefix, false},
        {"dorvak_auto20261221230000.gbk", kAutoArchivePrefix, false},
        // The page's and the rebuild's backups.
        {"dorvak20261221230000.gbk", kAutoPrefix, false},
        {"dorvak_arc20261221230000.gbk", kAutoArchivePrefix, false},
        {"dorvak_auto2026122123000.gbk", kAutoPrefix, false},
        {"dorvak_auto202612212300000.gbk", kAutoPrefix, false},
        {"dorvak_auto20261221230000.GBK", kAutoPrefix, false},
        {"Dorvak_auto20261221230000.gbk", kAutoPrefix, false},
        {"dorvak_auto20261221230000.gbk.tmp", kAutoPrefix, false},
        {"dorvak_auto20261221230000.gbk.1234-1-abcdef01.tmp", kAutoPrefix, false},
        {"xdorvak_auto20261221230000.gbk", kAutoPrefix, false},
        {"dorvak_auto2026122123000a.gbk", kAutoPrefix, false},
        {"dorvak_auto20261221230000.gbk\n", kAutoPrefix, false},
        {"dorvak_auto20261221230000xgbk", kAutoPrefix, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOwnBackupName(QString::fromUtf8(c.name), QLatin1String(c.prefix)), c.own) << c.name;
}

class OldBackups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_outside.isValid());
    }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    void write(const QString& name, const QByteArray& bytes = "x") const
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_outside;
};

TEST_F(OldBackups, TheOldestOwnGoUntilKeepRemainAndNothingElse)
{
    for (const char* stamp : {"20261218230000", "20261219230000", "20261220230000", "20261221230000"})
        write(QStringLiteral("dorvak_auto%1.gbk").arg(QLatin1String(stamp)));
    // The neighbours: the page's backup, the archive's, a file of another name, older names
    // that are a link and a folder (the link's target lies outside).
    write(QStringLiteral("dorvak20261201000000.gbk"));
    write(QStringLiteral("dorvak_auto_arc20261201000000.gbk"));
    write(QStringLiteral("posta.gdb"));
    const QString target = m_outside.filePath(QStringLiteral("precious.gbk"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(file(QStringLiteral("dorvak_auto20200101000000.gbk"))).constData()),
              0);
    ASSERT_TRUE(QDir().mkdir(file(QStringLiteral("dorvak_auto20200101000001.gbk"))));

    EXPECT_TRUE(removeOldBackups(m_dir.path(), QLatin1String(kAutoPrefix), 2).isEmpty());

    EXPECT_EQ(entries(), (QStringList{
                             QStringLiteral("dorvak20261201000000.gbk"),
                             QStringLiteral("dorvak_auto20200101000000.gbk"),
                             QStringLiteral("dorvak_auto20200101000001.gbk"),
                             QStringLiteral("dorvak_auto20261220230000.gbk"),
                             QStringLiteral("dorvak_auto20261221230000.gbk"),
                             QStringLiteral("dorvak_auto_arc20261201000000.gbk"),
                             QStringLiteral("posta.gdb"),
                         }));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
}

TEST_F(OldBackups, FewerThanKeepRemoveNothing)
{
    write(QStringLiteral("dorvak_auto20261221230000.gbk"));
    write(QStringLiteral("dorvak_auto20261222230000.gbk"));
    EXPECT_TRUE(removeOldBackups(m_dir.path(), QLatin1String(kAutoPrefix), 2).isEmpty());
    EXPECT_EQ(entries().size(), 2);
    EXPECT_TRUE(removeOldBackups(m_dir.path(), QLatin1String(kAutoPrefix), 7).isEmpty());
    EXPECT_EQ(entries().size(), 2);
}

} // namespace
