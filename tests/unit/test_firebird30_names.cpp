// The names the Firebird 3.0 conversion makes without asking anyone: the installer's address
// and the name a database file is set aside under.

#include "maintenance/Firebird30.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

// Pins two computed names: the installer's address, taken apart with QUrl to check its scheme,
// host, port, path and missing query, and the set-aside name, which is the whole path plus a fixed
// ending.
TEST(Firebird30Names, TheInstallerIsFetchedOverHttpsFromTheConfiguredHost)
{
    const QString address = maintenance::firebird3InstallerAddress();
    EXPECT_EQ(address,
              QStringLiteral("https://" DORVAK_FIREBIRD_DOWNLOAD_HOST "/programok/Firebird3x64.exe"));
    const QUrl url(address, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    // QUrl keeps the port apart from the host, lower-cases the host and gives -1 for a missing
    // port, so the port is put back before comparing.
    EXPECT_EQ(url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString()),
              QStringLiteral(DORVAK_FIREBIRD_DOWNLOAD_HOST).toLower());
    EXPECT_EQ(url.path(), QStringLiteral("/programok/Firebird3x64.exe"));
    EXPECT_TRUE(url.query().isEmpty());
}

TEST(Firebird30Names, TheOldNameEndsTheWholePath)
{
    // The old extension stays inside the new name, and one without an extension gets the same
    // ending.
    const std::pair<const char*, const char*> cases[] = {
        {"/adat/posta.gdb", "/adat/posta.gdb_fb_old.gdb"},
        {"/adat/posta.fdb", "/adat/posta.fdb_fb_old.gdb"},
        {"C:\\Kovador\\POSTA.GDB", "C:\\Kovador\\POSTA.GDB_fb_old.gdb"},
        {"posta", "posta_fb_old.gdb"},
    };
    for (const auto& [path, old] : cases)
        EXPECT_EQ(maintenance::firebird3OldName(QString::fromUtf8(path)), QString::fromUtf8(old)) << path;
}

} // namespace
