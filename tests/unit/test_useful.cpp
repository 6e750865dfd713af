// Time stamps and the folder rule of the file names the maintenance operations make.

#include "platform/os/Clock.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

namespace {

TEST(Useful, TimeStampsAreFourteenAndEightDigits)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(TimeStamp(t), QStringLiteral("20260304050607"));
    EXPECT_EQ(DateStamp(t), QStringLiteral("20260304"));
    EXPECT_EQ(TimeStamp(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))), QStringLiteral("20261231235959"));
}

TEST(Useful, TheClockCanBeFixed)
{
    const QDateTime t(QDate(2026, 12, 20), QTime(11, 30, 0));
    os::Clock::setFixed(t);
    EXPECT_EQ(os::Clock::now(), t);
    os::Clock::setFixed(std::nullopt);
    EXPECT_NE(os::Clock::now(), t);
}

TEST(Useful, FolderRuleWithPosixSeparators)
{
    struct Case
    {
        const char* path;
        const char* folder;
    };
    const Case cases[] = {
        {"/var/kovador/posta.gdb", "/var/kovador"},
        {"/posta.gdb", "/"},
        {"posta.gdb", ""},
        {"", ""},
        {"data/posta.gdb", "data"},
        {"/var/kovador/", "/var/kovador"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtractFolder(QString::fromUtf8(c.path)), QString::fromUtf8(c.folder));
    }
    // Plain joining: a root folder gives two separators in a row, which the file system accepts.
    EXPECT_EQ(JoinPath(ExtractFolder(QStringLiteral("/posta.gdb")), QStringLiteral("dorvak.gbk")),
              QStringLiteral("//dorvak.gbk"));
    EXPECT_EQ(JoinPath(QStringLiteral("/var/kd"), QStringLiteral("x.gbk")), QStringLiteral("/var/kd/x.gbk"));
}

} // namespace
