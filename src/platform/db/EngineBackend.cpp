/*
 * Looks up connection parameters by name and runs one-parameter catalogue queries for the engine
 * backends.
 */
#include "platform/db/EngineBackend.h"

#include "platform/db/Engine.h"
#include "platform/db/Row.h"
#include "platform/db/TextCodec.h"

namespace db {

QString connectionParam(const QStringList& params, const QString& name)
{
    // The first match wins, and its value is everything after the first equals sign, spaces
    // included: "Key=a=b" gives "a=b".
    for (const QString& p : params)
        if (p.section(QLatin1Char('='), 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return p.section(QLatin1Char('='), 1);
    return {};
}

QStringList Backend::lookup(EngineConnection& connection, EngineTransaction& tx, const TextCodec& codec,
                            const QString& sql, const QVariant& value)
{
    const std::unique_ptr<EngineStatement> stmt = connection.prepare(tx, codec.encodeText(sql));
    EngineBlobs blobs(connection, &tx);
    std::vector<char> input;
    row::bind(codec, &blobs, stmt->inputColumns(), stmt->inputLength(), input, {value});
    const std::unique_ptr<EngineCursor> cursor = stmt->openCursor(tx, input.empty() ? nullptr : input.data());
    // Each fetch overwrites this one buffer, so a row's first column is decoded to text before the
    // next row is fetched.
    std::vector<char> row(stmt->outputLength());
    QStringList texts;
    while (cursor->fetch(row.data()))
        texts << row::decode(codec, &blobs, stmt->outputColumns().at(0), row.data(), false).toString();
    return texts;
}

} // namespace db
