// The names the Firebird 3.0 conversion makes without asking anyone: the installer's address
// and the name a database file is set aside under; and how it reads the server's version.

#include "maintenance/Firebird30.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

TEST(Firebird30Names, TheInstallerIsFetchedOverHttpsFromTheConfiguredHost)
{
    const QString address = maintenance::firebird3InstallerAddress();
    // The host macro has to expand to a string literal, because it is joined with the literals on
    // either side of it.
    EXPECT_EQ(address,
              QStringLiteral("https://" DORVAK_FIREBIRD_DOWNLOAD_HOST "/programok/Firebird3x64.exe"));
    // StrictMode rejects a malformed address instead of quietly repairing it.
    const QUrl url(address, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    // port() is -1 when the address names none, so the port is put back only if there is one. QUrl
    // lowers the case of the host, hence toLower() on the expected side.
    EXPECT_EQ(url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString()),
              QStringLiteral(DORVAK_FIREBIRD_DOWNLOAD_HOST).toLower());
    EXPECT_EQ(url.path(), QStringLiteral("/programok/Firebird3x64.exe"));
    EXPECT_TRUE(url.query().isEmpty());
}

// The suffix goes after the extension instead of replacing it, so posta.gdb and posta.fdb in one
// folder get different old names.
TEST(Firebird30Names, TheOldNameEndsTheWholePath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/adat/posta.gdb", "/adat/posta.gdb_fb_old.gdb"},
        {"/adat/posta.fdb", "/adat/posta.fdb_fb_old.gdb"},
        {"C:\\Kovador\\POSTA.GDB", "C:\\Kovador\\POSTA.GDB_fb_old.gdb"},
        {"posta", "posta_fb_old.gdb"},
    };
    for (const auto& [path, old] : cases)
        EXPECT_EQ(maintenance::firebird3OldName(QString::fromUtf8(path)), QString::fromUtf8(old)) << path;
}

TEST(Firebird30Names, TheVersionIsReadFromTheFirebirdPartOfTheServersText)
{
    using maintenance::FirebirdVersion;
    struct Case
    {
        const char* text;
        std::optional<FirebirdVersion> version;
    };
    // Only the number after the separate word "Firebird" counts, and it needs both major and
    // minor. "WI-V6.2.972 Firebird 1.0" therefore gives 1.0, while "Firebird 3" and the oversized
    // 99999 give nothing.
    const Case cases[] = {
        {"LI-V3.0.11.33637 Firebird 3.0", FirebirdVersion{3, 0}},
        {"WI-V2.5.9.27139 Firebird 2.5", FirebirdVersion{2, 5}},
        {"WI-V2.1.7.18553 Firebird 2.1", FirebirdVersion{2, 1}},
        {"LI-V4.0.2.2816 Firebird 4.0", FirebirdVersion{4, 0}},
        {"LI-T6.0.0.1 Firebird 6.0 Initial", FirebirdVersion{6, 0}},
        {"WI-V10.12.0.1 Firebird 10.12", FirebirdVersion{10, 12}},
        // The build number of Firebird 1.0 said 6.2.
        {"WI-V6.2.972 Firebird 1.0", FirebirdVersion{1, 0}},
        {"WI-V1.5.6.5026 Firebird 1.5", FirebirdVersion{1, 5}},
        // No Firebird part: nothing to go by.
        {"WI-V7.5.1.80", std::nullopt},
        {"LI-V3.0.11.33637", std::nullopt},
        {"", std::nullopt},
        {"Firebird", std::nullopt},
        {"Firebird 3", std::nullopt},
        {"Firebird3.0", std::nullopt},
        {"MyFirebird 3.0", std::nullopt},
        {"Firebird 99999.0", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<FirebirdVersion> got = maintenance::firebirdVersionOf(QString::fromUtf8(c.text));
        EXPECT_EQ(got.has_value(), c.version.has_value()) << c.text;
        // A mismatch in presence is already reported above; reading an empty optional here would
        // be undefined behaviour.
        if (got && c.version) {
            EXPECT_EQ(got->major, c.version->major) << c.text;
            EXPECT_EQ(got->minor, c.version->minor) << c.text;
        }
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_LT((FirebirdVersion{2, 5}), (FirebirdVersion{3, 0}));
    EXPECT_LT((FirebirdVersion{3, 0}), (FirebirdVersion{3, 1}));
    // Compared as numbers with the major first; as text, "10" would sort before "3".
    EXPECT_LT((FirebirdVersion{3, 9}), (FirebirdVersion{10, 0}));
}

} // namespace
