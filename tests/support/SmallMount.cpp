/*
 * Mounts a size-limited tmpfs on a folder and lets a test use its room up. A refused mount is kept
 * as text instead of thrown, so the caller has to ask mounted() before relying on the size limit.
 * The destructor unmounts only what this object mounted.
 */
#include "support/SmallMount.h"

#include "platform/os/FolderSpace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace testenv {

SmallMount::SmallMount(const QString& path, qint64 bytes) : m_path(path)
{
    QDir().mkpath(path);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0)
        m_mounted = true;
    else
        m_refusal = QString::fromLocal8Bit(std::strerror(errno));
}

SmallMount::~SmallMount()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

QString SmallMount::file(const QString& name) const
{
    return QDir(m_path).filePath(name);
}

void SmallMount::fill(qint64 leave)
{
    QFile f(file(QStringLiteral("filler")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray chunk(64 * 1024, 'f');
    qint64 room = os::freeBytes(m_path) - leave;
    while (room > 0) {
        const qint64 n = std::min<qint64>(room, chunk.size());
        if (f.write(chunk.constData(), n) != n)
            break;
        // The free room is asked of the file system, so bytes still in QFile's buffer wouldn't
        // count.
        f.flush();
        // Measured again rather than subtracted: tmpfs takes whole pages, so one byte written can
        // cost a full page.
        room = os::freeBytes(m_path) - leave;
    }
}

QStringList SmallMount::entries() const
{
    return QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace testenv
