#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace db {

/// The identifier of a blob written through BlobWriter, bound as a parameter to store it.
struct BlobId
{
    qint32 high = 0;
    quint32 low = 0;
};

} // namespace db

Q_DECLARE_METATYPE(db::BlobId)
