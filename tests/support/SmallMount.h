#pragma once

// A small tmpfs that a test mounts (as root) to make a folder run full; where mount is refused
// the test skips with the reason.

#include <QString>
#include <QStringList>

namespace testenv {

/// A tmpfs of `bytes` mounted on a fresh folder, unmounted again with the object (lazily, so a
/// file the server still holds does not keep it).
class SmallMount final
{
public:
    SmallMount(const QString& path, qint64 bytes);
    ~SmallMount();
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool mounted() const { return m_mounted; }
    /// Why the mount was refused (the system's text).
    const QString& refusal() const { return m_refusal; }
    QString file(const QString& name) const;
    const QString& path() const { return m_path; }

    /// Takes all the room but `leave` bytes with a file of its own ("filler").
    void fill(qint64 leave);
    /// Every name in the folder.
    QStringList entries() const;

private:
    QString m_path;
    bool m_mounted = false;
    QString m_refusal;
};

} // namespace testenv
