#pragma once

// An alias in the private server's databases.conf for the life of a test. The server reads the
// file anew when its time changes, so several tests running at once may edit it: each edit
// holds the file's lock, and moves the file's time on by a second at least (two edits in one
// second would otherwise look like one, and the server would miss the second).

#include <QString>

namespace testenv {

class ServerAlias final
{
public:
    /// Adds "name = database"; throws when DORVAK_FB_DIR names no server folder.
    ServerAlias(const QString& name, const QString& database);
    /// Comments the line out again.
    ~ServerAlias();
    ServerAlias(const ServerAlias&) = delete;
    ServerAlias& operator=(const ServerAlias&) = delete;

private:
    QString m_file;
    QString m_name;
};

} // namespace testenv
