#pragma once

#include "platform/db/Dataset.h"

#include <QString>
#include <QVariant>

namespace grid {

/// The text of a field's value as the grid shows and exports it: empty for NULL, texts as they
/// are, bytes of a connection without character set as Windows-1250, exact decimals with all
/// their digits, dates "yyyy.MM.dd", time stamps "yyyy.MM.dd hh:mm:ss", times "hh:mm:ss".
QString fieldText(const QVariant& value);

/// Whether a field of `kind` is a number, which the grid right-aligns.
bool isNumeric(db::ColumnType kind);

/// What a grid cell shows for a blob field instead of reading the whole blob.
QString blobPlaceholder(const db::Column& column);

} // namespace grid
