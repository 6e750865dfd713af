#include "maintenance/RoomCheck.h"

#include "platform/os/FolderSpace.h"
#include "useful/uUseful.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace maintenance {
namespace {

QString key(const QString& folder)
{
    return QDir::cleanPath(folder);
}

} // namespace

qint64 databaseBytes(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

RoomNeed& RoomNeed::backup(const QString& database, const QString& folder)
{
    return add(folder, databaseBytes(database));
}

RoomNeed& RoomNeed::rebuiltCopy(const QString& database)
{
    return add(ExtractFolder(database), databaseBytes(database));
}

RoomNeed& RoomNeed::restoreFrom(const QString& backupFile, const QString& folder)
{
    const QFileInfo info(backupFile);
    const qint64 backupBytes = info.isFile() ? info.size() : 0;
    return add(folder, qint64(std::ceil(double(backupBytes) * kRestorePerBackupByte)));
}

RoomNeed& RoomNeed::add(const QString& folder, qint64 bytes)
{
    m_bytes[key(folder)] += bytes;
    return *this;
}

qint64 RoomNeed::in(const QString& folder) const
{
    const auto it = m_bytes.find(key(folder));
    return it == m_bytes.end() ? 0 : it->second;
}

void RoomNeed::check() const
{
    for (const auto& [folder, bytes] : m_bytes)
        os::requireRoom(folder, bytes);
}

} // namespace maintenance
