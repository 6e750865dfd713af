/*
 * Runs SQL statements through ODBC, carrying parameter values from the caller's packed row buffer
 * to the driver. prepareStatement builds a statement and describes it on one connection, which
 * fixes the row layouts, C types and fetch buffer size for later runs. execute and openCursor take
 * the shared mutex, find or create a prepared handle for the transaction's connection, then bind
 * and run it; the first returns a row count, the second hands the handle to a cursor. Blob
 * parameters are sent in pieces when the driver asks for them. Where a driver can't describe
 * parameters, SQL Server itself is asked, through namedMarkers and sqlServerType.
 */
#include "platform/db/odbc/OdbcStatement.h"

#include "platform/db/Row.h"
#include "platform/db/SqlText.h"
#include "platform/db/odbc/OdbcCursor.h"
#include "platform/db/odbc/OdbcTransaction.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <list>

namespace db::odbc {
namespace {

// The least room a text parameter gets, in characters.
constexpr SQLULEN kTextParamChars = 4000;

/// How one parameter moves from the row to the driver.
struct InSlot
{
    // The type from the description. bindParam replaces it for timestamps, times, blobs and
    // ordinary text, where the value decides the better type.
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    // True for NUMERIC and DECIMAL. If the row holds such a parameter as characters, bindParam
    // takes precision and scale from the text instead of from size and digits.
    bool numeric = false;
};

// One SQL text that may be prepared on several connections. The column descriptions are made once
// and serve every handle, while m_values and m_ind are overwritten by each run, so two runs must
// not overlap; execute and openCursor hold the shared mutex for that reason.
class OdbcStatement final : public EngineStatement
{
public:
    // The text is kept twice: as UTF-16 units for SQLPrepareW, and as a QString for the keyword
    // check and the marker rewriting.
    OdbcStatement(std::shared_ptr<Shared> shared, const QByteArray& text)
        : m_shared(std::move(shared)), m_text(wide(QString::fromUtf8(text))), m_sql(QString::fromUtf8(text))
    {
    }

    ~OdbcStatement() override
    {
        // Closing a connection takes its statement handles with it, so a handle is freed here only
        // while its Dbc is still alive.
        for (Prepared& p : m_prepared)
            if (p.dbc.lock() && p.stmt)
                SQLFreeHandle(SQL_HANDLE_STMT, p.stmt);
    }

    /// Prepares on `dbc` and describes the statement.
    void describe(const std::shared_ptr<Dbc>& dbc)
    {
        // Describing appends to the column and slot vectors, so it must run once per object. The
        // handle prepared here stays in m_prepared and is reused when the first run comes on the
        // same connection.
        Prepared& p = on(dbc);
        SQLSMALLINT n = 0;
        m_shared->check(SQLNumResultCols(p.stmt, &n), SQL_HANDLE_STMT, p.stmt);
        // Result columns decide before the text does: a data change that returns rows counts as a
        // Select, and the keywords are looked at only when there are no columns.
        m_kind = n > 0 ? StatementKind::Select : kindOfText();
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(n); ++i) {
            std::u16string name(256, u'\0');
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            m_shared->check(SQLDescribeColW(p.stmt, i, wptr(name), SQLSMALLINT(name.size()), &nameLen, &type,
                                            &size, &digits, &nullable),
                            SQL_HANDLE_STMT, p.stmt);
            std::u16string typeName(128, u'\0');
            SQLSMALLINT tnLen = 0;
            // SQLColAttributeW counts bytes where SQLDescribeColW counts characters, hence the
            // doubled buffer size here and the halved length below.
            SQLColAttributeW(p.stmt, i, SQL_DESC_TYPE_NAME, wptr(typeName), SQLSMALLINT(typeName.size() * 2),
                             &tnLen, nullptr);
            const QString tn = fromWide(wptr(typeName), tnLen / 2);
            // psqlODBC reports booleans as text unless told otherwise (BoolsAsChar).
            const bool boolText =
                isWideOrNarrowText(type) && tn.compare(QLatin1String("bool"), Qt::CaseInsensitive) == 0;
            // The driver reports the full name length even when it had to cut the name, so the
            // length is capped at the 255 characters that fit beside the terminator.
            Column c = columnFor(fromWide(wptr(name), std::min<qsizetype>(nameLen, 255)), type, size, digits,
                                 boolText, false);
            std::u16string table(256, u'\0');
            SQLSMALLINT tLen = 0;
            // The table name is optional: a computed column has none, and a driver that can't
            // answer leaves relation as it was instead of failing the description.
            if (SQL_SUCCEEDED(SQLColAttributeW(p.stmt, i, SQL_DESC_BASE_TABLE_NAME, wptr(table),
                                               SQLSMALLINT(table.size() * 2), &tLen, nullptr)))
                c.relation = fromWide(wptr(table), std::min<qsizetype>(tLen / 2, 255));
            OutSlot s;
            s.boolText = boolText;
            switch (c.kind) {
            case ColumnType::Char:
            case ColumnType::VarChar:
                if (c.binary) {
                    s.cType = SQL_C_BINARY;
                    s.size = SQLLEN(c.length);
                } else {
                    s.cType = SQL_C_WCHAR;
                    // Counted in bytes: a column of 10 characters gets 10 * 4 + 2 = 42, which is
                    // 20 two-byte units and a two-byte terminator.
                    s.size = SQLLEN(size) * 4 + 2; // a character may take two units
                }
                break;
            case ColumnType::SmallInt:
                s.cType = SQL_C_SSHORT;
                s.size = 2;
                break;
            case ColumnType::Integer:
                s.cType = SQL_C_SLONG;
                s.size = 4;
                break;
            case ColumnType::BigInt:
                if (type == SQL_NUMERIC || type == SQL_DECIMAL) {
                    // A NUMERIC or DECIMAL column is fetched as its decimal text, and numericText
                    // marks the slot so that the reader knows to convert it.
                    s.cType = SQL_C_CHAR;
                    s.size = 80;
                    s.numericText = true;
                } else {
                    s.cType = SQL_C_SBIGINT;
                    s.size = 8;
                }
                break;
            case ColumnType::Float:
                s.cType = SQL_C_FLOAT;
                s.size = 4;
                break;
            case ColumnType::Double:
                s.cType = SQL_C_DOUBLE;
                s.size = 8;
                break;
            case ColumnType::Date:
                s.cType = SQL_C_TYPE_DATE;
                s.size = sizeof(SQL_DATE_STRUCT);
                break;
            case ColumnType::Time:
                // Fetched as text, because the ODBC time structure would drop the fraction of a
                // second.
                s.cType = SQL_C_CHAR;
                s.size = 40;
                break;
            case ColumnType::Timestamp:
                s.cType = SQL_C_TYPE_TIMESTAMP;
                s.size = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            case ColumnType::Boolean:
                // A driver that reports booleans as text gets a small character buffer, since the
                // value arrives as a word or letter and not as a bit.
                s.cType = boolText ? SQL_C_CHAR : SQL_C_BIT;
                s.size = boolText ? 16 : 1;
                break;
            case ColumnType::Blob:
                s.cType = SQL_C_BINARY;
                // A streamed column gets no buffer size here, as its length is not known before
                // the fetch.
                s.stream = true;
                break;
            case ColumnType::TextBlob:
                s.cType = SQL_C_WCHAR;
                s.stream = true;
                break;
            default:
                break;
            }
            m_out.push_back(std::move(c));
            m_outSlots.push_back(s);
        }
        // Laid out after the loop, when every column's kind and length is final. This is the
        // caller's row format; the driver's fetch buffer below has its own offsets.
        m_outLength = layOut(m_out);
        size_t at = 0;
        for (OutSlot& s : m_outSlots) {
            s.at = at;
            // Each slot is rounded up to a multiple of 8 so that the next one starts aligned for
            // any of the C types used. Slots of 2, 4 and 80 bytes start at 0, 8 and 16, and the
            // buffer is 96 bytes long.
            at += (size_t(s.size) + 7) & ~size_t(7);
        }
        m_outBufferSize = at;

        SQLSMALLINT params = 0;
        m_shared->check(SQLNumParams(p.stmt, &params), SQL_HANDLE_STMT, p.stmt);
        std::vector<ParamType> onServer;
        // Asked once for all the markers, before the loop, and only when the driver lacks
        // SQLDescribeParam and the server is SQL Server.
        if (params > 0 && !m_shared->describeParam && m_shared->dbms == Dbms::SqlServer)
            onServer = describeOnSqlServer(*dbc, params);
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(params); ++i) {
            SQLSMALLINT type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
            SQLULEN size = 0;
            bool known = m_shared->describeParam &&
                         SQL_SUCCEEDED(SQLDescribeParam(p.stmt, i, &type, &size, &digits, &nullable)) &&
                         type != SQL_UNKNOWN_TYPE;
            // onServer may be empty, so its size is checked first. ODBC numbers parameters from 1,
            // the vector from 0.
            if (!known && i <= onServer.size() && onServer[i - 1].type != SQL_UNKNOWN_TYPE) {
                type = onServer[i - 1].type;
                size = onServer[i - 1].size;
                digits = onServer[i - 1].digits;
                known = true;
            }
            if (!known) {
                // Without a description the value goes as text and the server converts it.
                type = SQL_WVARCHAR;
                // The largest length whose four bytes per character still fit the 16-bit length in
                // front of a VarChar value: 16383 * 4 = 65532.
                size = 16383;
                digits = 0;
            }
            Column c = columnFor(QStringLiteral("P%1").arg(i), type, size, digits, false, true);
            if (isWideOrNarrowText(type) && c.kind == ColumnType::VarChar)
                // Drivers guess a parameter's length (psqlODBC says 255 for every varchar): room
                // for 4,000 characters at least, and the server checks the real length.
                c.length = unsigned(std::clamp<SQLULEN>(size, kTextParamChars, 16383)) * 4;
            // The slot keeps the size as described, not the widened room given to the row column
            // above.
            InSlot s;
            s.sqlType = type;
            s.size = size;
            s.digits = digits;
            s.numeric = type == SQL_NUMERIC || type == SQL_DECIMAL;
            m_in.push_back(std::move(c));
            m_inSlots.push_back(s);
        }
        // Must follow the length changes in the loop, because bindParam reads each value and its
        // null flag at the offsets of this layout.
        m_inLength = layOut(m_in);
    }

    StatementKind kind() const override { return m_kind; }
    const std::vector<Column>& inputColumns() const override { return m_in; }
    unsigned inputLength() const override { return m_inLength; }
    const std::vector<Column>& outputColumns() const override { return m_out; }
    unsigned outputLength() const override { return m_outLength; }
    const std::vector<OutSlot>& outSlots() const { return m_outSlots; }
    size_t outBufferSize() const { return m_outBufferSize; }

    // Runs the statement and returns the number of rows it touched. The shared mutex is held
    // throughout, including while blobs are sent.
    long long execute(EngineTransaction& tx, const char* input) override
    {
        std::lock_guard lock(m_shared->mutex);
        OdbcTransaction& t = transactionOf(tx);
        Prepared& p = on(t.dbcPtr());
        const SQLRETURN rc = run(p, input);
        SQLLEN rows = 0;
        // SQL_NO_DATA means that the statement ran but touched no row, so the count stays 0
        // without asking. A failed count also gives 0, and a driver's -1 for an unknown count
        // becomes 0 at the return.
        if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLRowCount(p.stmt, &rows)))
            rows = 0;
        SQLFreeStmt(p.stmt, SQL_CLOSE);
        return rows < 0 ? 0 : rows;
    }

    // Runs the statement and leaves its result open for the cursor. The cursor receives a
    // reference to the Prepared entry, so that entry has to keep its address in m_prepared while
    // the cursor uses it.
    std::unique_ptr<EngineCursor> openCursor(EngineTransaction& tx, const char* input) override
    {
        std::lock_guard lock(m_shared->mutex);
        OdbcTransaction& t = transactionOf(tx);
        Prepared& p = on(t.dbcPtr());
        run(p, input);
        return odbc::openCursor(m_shared, m_out, m_outSlots, m_outBufferSize, p, t.dbcPtr(), t.serial());
    }

private:
    // Sorts a statement without result columns by its first one or two words, after skipping white
    // space and leading comments. With a comment in front, "begin tran" gives BEGIN and TRAN and
    // is transaction control, while "BEGIN UPDATE" opens a block and is a Change. Text that starts
    // with no word also falls through to Change.
    StatementKind kindOfText() const
    {
        static const QRegularExpression words(
            QStringLiteral(R"(^\s*(?:(?:--[^\n]*\n|/\*.*?\*/)\s*)*([A-Za-z]+)(?:\s+([A-Za-z]+))?)"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto m = words.match(m_sql);
        const QString first = m.captured(1).toUpper();
        const QString second = m.captured(2).toUpper();
        static const QStringList ddl{QStringLiteral("CREATE"),  QStringLiteral("ALTER"),
                                     QStringLiteral("DROP"),    QStringLiteral("TRUNCATE"),
                                     QStringLiteral("GRANT"),   QStringLiteral("REVOKE"),
                                     QStringLiteral("COMMENT"), QStringLiteral("RECREATE")};
        static const QStringList control{QStringLiteral("COMMIT"),    QStringLiteral("ROLLBACK"),
                                         QStringLiteral("SAVEPOINT"), QStringLiteral("RELEASE"),
                                         QStringLiteral("START"),     QStringLiteral("END"),
                                         QStringLiteral("ABORT"),     QStringLiteral("PREPARE")};
        if (ddl.contains(first))
            return StatementKind::Ddl;
        if (control.contains(first))
            return StatementKind::TransactionControl;
        if (first == QLatin1String("SET") && second == QLatin1String("TRANSACTION"))
            return StatementKind::TransactionControl;
        if (first == QLatin1String("SAVE") &&
            (second == QLatin1String("TRAN") || second == QLatin1String("TRANSACTION")))
            return StatementKind::TransactionControl;
        // BEGIN starts a transaction, except SQL Server's BEGIN … END block.
        if (first == QLatin1String("BEGIN") &&
            (second.isEmpty() || second == QLatin1String("TRAN") || second == QLatin1String("TRANSACTION") ||
             second == QLatin1String("WORK") || second == QLatin1String("DISTRIBUTED") ||
             second == QLatin1String("ISOLATION")))
            return StatementKind::TransactionControl;
        return StatementKind::Change;
    }

    /// What SQL Server's sp_describe_undeclared_parameters says the markers take, for a driver
    /// without SQLDescribeParam (FreeTDS). Empty when the server can't tell: the values then go
    /// as text.
    std::vector<ParamType> describeOnSqlServer(Dbc& dbc, SQLSMALLINT params) const
    {
        // The procedure takes the whole statement as one string literal and knows parameters by
        // name, so the question marks are renamed first and the result is then quoted.
        std::u16string sql =
            wide(QStringLiteral("EXEC sp_describe_undeclared_parameters N") + quoteText(namedMarkers(m_sql)));
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc.handle, &st)))
            return {};
        // One entry for each marker, even if the call below fails. Entries that no row fills keep
        // the default ParamType, and describe falls back to text for those of unknown type.
        std::vector<ParamType> out(static_cast<size_t>(params));
        if (SQL_SUCCEEDED(SQLExecDirectW(st, wptr(sql), SQLINTEGER(sql.size())))) {
            while (SQL_SUCCEEDED(SQLFetch(st))) {
                SQLINTEGER ordinal = 0;
                SQLLEN ind = 0;
                std::u16string typeName(128, u'\0');
                SQLLEN typeLen = 0;
                // Column 1 is the parameter's ordinal and column 4 its suggested type name. A row
                // that can't be read, or whose ordinal lies outside 1 to params, is skipped; the
                // range check protects the index below.
                if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &ordinal, 0, &ind)) ||
                    !SQL_SUCCEEDED(SQLGetData(st, 4, SQL_C_WCHAR, wptr(typeName), SQLLEN(typeName.size() * 2),
                                              &typeLen)) ||
                    typeLen < 0 || ordinal < 1 || ordinal > params)
                    continue;
                out[size_t(ordinal - 1)] = sqlServerType(fromWide(wptr(typeName), typeLen / 2));
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        // Whatever that did, the statement's own transaction goes on untouched by it.
        return out;
    }

    /// The statement prepared on `dbc`, prepared there first when it is not yet.
    Prepared& on(const std::shared_ptr<Dbc>& dbc)
    {
        // Entries of closed connections are dropped on the way. A busy entry is passed over, so a
        // connection with an open cursor on this statement gets a second handle instead of having
        // the cursor's result closed by run.
        for (auto it = m_prepared.begin(); it != m_prepared.end();) {
            const auto d = it->dbc.lock();
            if (!d) { // the handle was closed, and its statements with it
                it = m_prepared.erase(it);
                continue;
            }
            if (d == dbc && !it->busy)
                return *it;
            ++it;
        }
        Prepared p;
        p.dbc = dbc;
        // When the allocation fails there is no statement to ask, so the error is read from the
        // connection handle.
        m_shared->check(SQLAllocHandle(SQL_HANDLE_STMT, dbc->handle, &p.stmt), SQL_HANDLE_DBC, dbc->handle);
        std::u16string text = m_text;
        const SQLRETURN rc = SQLPrepareW(p.stmt, wptr(text), SQLINTEGER(text.size()));
        if (!SQL_SUCCEEDED(rc)) {
            // The error must be read before the handle is freed, because the diagnostics go with
            // it. The entry joins the list only after a successful prepare.
            DbError e = m_shared->error(SQL_HANDLE_STMT, p.stmt, rc);
            SQLFreeHandle(SQL_HANDLE_STMT, p.stmt);
            throw e;
        }
        m_prepared.push_back(p);
        return m_prepared.back();
    }

    /// Binds the parameters of `input`, runs, and sends the blobs the driver asks for.
    SQLRETURN run(Prepared& p, const char* input)
    {
        // Clears what an earlier run left on this handle: its open result, its column buffers and
        // its parameter bindings. The bindings point into m_values and m_ind, which are about to
        // be replaced.
        SQLFreeStmt(p.stmt, SQL_CLOSE);
        SQLFreeStmt(p.stmt, SQL_UNBIND);
        SQLFreeStmt(p.stmt, SQL_RESET_PARAMS);
        // Both vectors get their full size before any binding. SQLBindParameter stores addresses
        // that the driver reads at execute, so growing them inside the loop would leave earlier
        // parameters pointing at freed memory.
        m_values.assign(m_in.size(), {});
        m_ind.assign(m_in.size(), 0);
        std::vector<quint64> blobs(m_in.size(), 0);
        for (size_t i = 0; i < m_in.size(); ++i)
            bindParam(p, SQLUSMALLINT(i + 1), m_in[i], m_inSlots[i], input, m_values[i], m_ind[i], blobs[i]);
        SQLRETURN rc = SQLExecute(p.stmt);
        // Each SQLParamData call names the next parameter that waits for data. The call after the
        // last one finishes the execution, and its return code becomes the result of the whole
        // run.
        while (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = SQLParamData(p.stmt, &token);
            if (rc != SQL_NEED_DATA)
                break;
            // The token is the parameter number that bindParam stored as the value pointer, so
            // token 3 means index 2. A token of 0 wraps to a huge index and is caught by the range
            // check.
            const size_t i = size_t(reinterpret_cast<quintptr>(token)) - 1;
            if (i >= m_in.size())
                throw DbError(QStringLiteral("Az ODBC meghajtó ismeretlen paramétert kért."));
            putBlob(p, m_in[i], blobs[i]);
        }
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            // Read before SQLFreeStmt, since a further call on the handle discards its
            // diagnostics. The throw also skips the release of new blobs below, so a failed run
            // leaves them in the store.
            DbError e = m_shared->error(SQL_HANDLE_STMT, p.stmt, rc);
            SQLFreeStmt(p.stmt, SQL_CLOSE);
            throw e;
        }
        // A new blob is stored by the statement that takes it.
        for (quint64 id : blobs)
            if (id && m_shared->blobs->isCreated(id))
                m_shared->blobs->free(id);
        return rc;
    }

    // Binds parameter n in two stages: the switch picks the types and copies the value, and the
    // common end sets the indicator and binds. A blob with a value is the exception and binds
    // itself. value and ind are elements of m_values and m_ind and must outlive the execute; blob
    // receives the id that putBlob later reads.
    void bindParam(Prepared& p, SQLUSMALLINT n, const Column& c, const InSlot& s, const char* input,
                   std::vector<char>& value, SQLLEN& ind, quint64& blob)
    {
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = s.sqlType;
        SQLULEN size = s.size;
        SQLSMALLINT digits = s.digits < 0 ? 0 : s.digits;
        // Without an input row every parameter is NULL. v is then null too, so each case tests
        // isNull before reading it.
        const bool isNull = !input || readAt<short>(input + c.nullOffset) != 0;
        const char* v = input ? input + c.offset : nullptr;
        SQLPOINTER ptr = nullptr;
        SQLLEN bufferLength = 0;
        // Copies the bytes into the member buffer, because the driver reads them at execute, when
        // the local structures and strings of the cases below are gone.
        const auto hold = [&](const void* data, size_t len) {
            value.assign(static_cast<const char*>(data), static_cast<const char*>(data) + len);
            ptr = value.data();
            bufferLength = SQLLEN(len);
        };
        switch (c.kind) {
        case ColumnType::SmallInt:
            cType = SQL_C_SSHORT;
            if (!isNull)
                hold(v, 2);
            break;
        case ColumnType::Integer:
            cType = SQL_C_SLONG;
            if (!isNull)
                hold(v, 4);
            break;
        case ColumnType::BigInt:
            cType = SQL_C_SBIGINT;
            if (!isNull)
                hold(v, 8);
            break;
        case ColumnType::Float:
            cType = SQL_C_FLOAT;
            if (!isNull)
                hold(v, 4);
            break;
        case ColumnType::Double:
            cType = SQL_C_DOUBLE;
            if (!isNull)
                hold(v, 8);
            break;
        case ColumnType::Boolean:
            cType = SQL_C_BIT;
            if (!isNull) {
                // Any nonzero byte is sent as 1, since a bit parameter accepts just 0 and 1.
                const unsigned char b = *v ? 1 : 0;
                hold(&b, 1);
            }
            break;
        case ColumnType::Date: {
            cType = SQL_C_TYPE_DATE;
            if (!isNull) {
                // The row stores a date as a signed count of days from kRowEpoch.
                const QDate d = kRowEpoch.addDays(readAt<qint32>(v));
                SQL_DATE_STRUCT ds{SQLSMALLINT(d.year()), SQLUSMALLINT(d.month()), SQLUSMALLINT(d.day())};
                hold(&ds, sizeof ds);
            }
            break;
        }
        case ColumnType::Timestamp: {
            cType = SQL_C_TYPE_TIMESTAMP;
            if (!isNull) {
                // A timestamp takes eight bytes in the row: the day count first, then the time of
                // day in ticks. The fraction is converted from ticks to the nanoseconds ODBC
                // expects.
                const QDate d = kRowEpoch.addDays(readAt<qint32>(v));
                const quint32 t = readAt<quint32>(v + 4);
                const quint32 secs = t / kTicksPerSecond;
                SQL_TIMESTAMP_STRUCT ts{SQLSMALLINT(d.year()),
                                        SQLUSMALLINT(d.month()),
                                        SQLUSMALLINT(d.day()),
                                        SQLUSMALLINT(secs / 3600),
                                        SQLUSMALLINT(secs / 60 % 60),
                                        SQLUSMALLINT(secs % 60),
                                        SQLUINTEGER(t % kTicksPerSecond) * 100000u};
                hold(&ts, sizeof ts);
                // As many fraction digits as the value has: a server type of fewer refuses more.
                digits = ts.fraction == 0 ? 0 : ts.fraction % 1000000 == 0 ? 3 : 4;
                // The size is the length of the value as text: 19 characters for date and time,
                // plus a point and the digits. A fraction of 500,000,000 ns gives 3 digits and
                // size 23; 123,400,000 gives 4 and 24.
                size = digits ? 20 + SQLULEN(digits) : 19;
            } else {
                size = 19;
                digits = 0;
            }
            sqlType = SQL_TYPE_TIMESTAMP;
            break;
        }
        case ColumnType::Time: {
            // As text: SQL_TIME_STRUCT has no fraction.
            cType = SQL_C_CHAR;
            sqlType = SQL_TYPE_TIME;
            if (!isNull) {
                const quint32 t = readAt<quint32>(v);
                const quint32 secs = t / kTicksPerSecond;
                const QByteArray text = QStringLiteral("%1:%2:%3.%4")
                                            .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                                            .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                                            .arg(secs % 60, 2, 10, QLatin1Char('0'))
                                            .arg(t % kTicksPerSecond, 4, 10, QLatin1Char('0'))
                                            .toLatin1();
                hold(text.constData(), size_t(text.size()));
            }
            // Thirteen characters for hh:mm:ss.ffff, such as 09:05:07.0250, four of them after the
            // point.
            size = 13;
            digits = 4;
            break;
        }
        case ColumnType::Char:
        case ColumnType::VarChar: {
            const char* data = v;
            qsizetype len = 0;
            if (!isNull) {
                // A VarChar value starts with its 16-bit byte length and the data follows; a Char
                // value fills the column's whole length.
                if (c.kind == ColumnType::VarChar) {
                    len = readAt<quint16>(v);
                    data = v + 2;
                } else {
                    len = c.length;
                }
            }
            if (c.binary) {
                cType = SQL_C_BINARY;
                if (!isNull)
                    hold(data, size_t(len));
                // Column size 0 is avoided, so an empty or NULL value is declared with size 1
                // while the indicator still carries the true length.
                size = std::max<SQLULEN>(1, SQLULEN(len));
            } else if (s.numeric) {
                // The exact text, its precision and scale as written.
                cType = SQL_C_CHAR;
                if (!isNull) {
                    const QByteArray text = QByteArray(data, len).trimmed();
                    hold(text.constData(), size_t(text.size()));
                    const qsizetype dot = text.indexOf('.');
                    // The scale is the count of characters after the point and the precision the
                    // count of figures: "-12.50" gives scale 2 and precision 4. The sign and the
                    // point are not counted.
                    digits = SQLSMALLINT(dot < 0 ? 0 : text.size() - dot - 1);
                    qsizetype figures = 0;
                    for (char ch : text)
                        figures += ch >= '0' && ch <= '9';
                    size = SQLULEN(std::max<qsizetype>(figures, 1));
                    if (size < SQLULEN(digits))
                        size = SQLULEN(digits);
                } else {
                    size = 18;
                    digits = 0;
                }
            } else {
                cType = SQL_C_WCHAR;
                if (!isNull) {
                    const QString text = QString::fromUtf8(data, len);
                    hold(text.utf16(), size_t(text.size()) * 2);
                    // Counted in UTF-16 units, not characters, so a character outside the basic
                    // plane counts as two toward the 4,000 limit below.
                    size = std::max<SQLULEN>(1, SQLULEN(text.size()));
                } else {
                    size = 1;
                }
                // Only ordinary character types are chosen anew by length. Another described type,
                // such as a long text or a GUID, stays, and the server converts the text to it.
                if (sqlType == SQL_WVARCHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR ||
                    sqlType == SQL_CHAR) {
                    // SQL Server takes at most 4,000 wide characters without (max).
                    sqlType = size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
                }
            }
            break;
        }
        case ColumnType::Blob:
        case ColumnType::TextBlob: {
            cType = c.kind == ColumnType::Blob ? SQL_C_BINARY : SQL_C_WCHAR;
            sqlType = c.kind == ColumnType::Blob ? SQL_LONGVARBINARY : SQL_WLONGVARCHAR;
            if (isNull)
                break;
            blob = fromBlobId(BlobId{readAt<qint32>(v), readAt<quint32>(v + 4)});
            const auto entry = m_shared->blobs->find(blob);
            // For text this is the UTF-8 byte count, which serves as an upper bound: UTF-8 never
            // needs fewer bytes than UTF-16 needs units.
            size = SQLULEN(std::max<qint64>(entry->size, 1));
            // The driver asks for the bytes at execute (SQLParamData), with this index.
            ptr = reinterpret_cast<SQLPOINTER>(quintptr(n));
            // Some drivers want the total length before the data. For bytes it is known; for text
            // the whole blob is converted once here just to count, and again in putBlob. "aé" is 3
            // bytes stored but 2 units, so 4 bytes are announced.
            if (c.kind == ColumnType::Blob || m_shared->needLongDataLength) {
                qint64 len = entry->size;
                if (c.kind == ColumnType::TextBlob) { // its length in UTF-16 bytes
                    len = 0;
                    Utf8ToWide conv;
                    std::vector<char> piece(static_cast<size_t>(kPiece));
                    for (qint64 pos = 0; pos < entry->size;) {
                        const qint64 got = BlobStore::read(*entry, pos, piece.data(), kPiece);
                        pos += got;
                        len += qint64(conv.feed(piece.data(), got, pos >= entry->size).size()) * 2;
                    }
                }
                ind = SQL_LEN_DATA_AT_EXEC(SQLLEN(len));
            } else {
                ind = SQL_DATA_AT_EXEC;
            }
            // ind lies in m_ind because the driver looks at it again at execute, where its value
            // tells that the data follows later.
            m_shared->check(
                SQLBindParameter(p.stmt, n, SQL_PARAM_INPUT, cType, sqlType, size, 0, ptr, 0, &ind),
                SQL_HANDLE_STMT, p.stmt);
            return;
        }
        default:
            throw DbError(
                QStringLiteral("A(z) %1. paraméter típusa nem támogatott (%2).").arg(n).arg(c.type));
        }
        // A NULL keeps the types chosen above and drops the pointer; a size of 0 is raised to 1 so
        // that the declaration stays valid.
        if (isNull) {
            ind = SQL_NULL_DATA;
            ptr = nullptr;
            bufferLength = 0;
            if (size == 0)
                size = 1;
        } else {
            ind = bufferLength;
        }
        if (sqlType == SQL_UNKNOWN_TYPE)
            sqlType = SQL_WVARCHAR;
        m_shared->check(SQLBindParameter(p.stmt, n, SQL_PARAM_INPUT, cType, sqlType, size, digits, ptr,
                                         bufferLength, &ind),
                        SQL_HANDLE_STMT, p.stmt);
    }

    // Sends one blob to the driver between two SQLParamData calls, so the whole value is never
    // held in memory at once. Bytes go as read; text goes through one converter for all pieces,
    // because a piece may end inside a UTF-8 character, and the last piece is flagged so that the
    // converter can finish.
    void putBlob(Prepared& p, const Column& c, quint64 id)
    {
        const auto entry = m_shared->blobs->find(id);
        std::vector<char> piece(static_cast<size_t>(kPiece));
        Utf8ToWide conv;
        bool sent = false;
        for (qint64 pos = 0; pos < entry->size;) {
            const qint64 got = BlobStore::read(*entry, pos, piece.data(), kPiece);
            pos += got;
            if (c.kind == ColumnType::Blob) {
                m_shared->check(SQLPutData(p.stmt, piece.data(), SQLLEN(got)), SQL_HANDLE_STMT, p.stmt);
            } else {
                std::u16string w = conv.feed(piece.data(), got, pos >= entry->size);
                // Pieces of at most kPiece bytes, never a surrogate pair cut in two.
                for (size_t at = 0; at < w.size();) {
                    size_t n = std::min(w.size() - at, size_t(kPiece / 2));
                    // If the piece would end on the first half of a pair and more units follow,
                    // that half is left for the next piece.
                    if (at + n < w.size() && QChar::isHighSurrogate(w[at + n - 1]))
                        --n;
                    m_shared->check(SQLPutData(p.stmt, wptr(w) + at, SQLLEN(n * 2)), SQL_HANDLE_STMT, p.stmt);
                    at += n;
                }
            }
            sent = true;
        }
        if (!sent) // an empty blob is still a value, not NULL
            m_shared->check(SQLPutData(p.stmt, piece.data(), 0), SQL_HANDLE_STMT, p.stmt);
    }

    std::shared_ptr<Shared> m_shared;
    std::u16string m_text;
    QString m_sql;
    StatementKind m_kind = StatementKind::Change;
    std::vector<Column> m_in;
    std::vector<InSlot> m_inSlots;
    unsigned m_inLength = 0;
    std::vector<Column> m_out;
    std::vector<OutSlot> m_outSlots;
    unsigned m_outLength = 0;
    size_t m_outBufferSize = 0;
    // A list, so that adding or removing other entries does not move the one a cursor holds.
    std::list<Prepared> m_prepared; // one per connection handle it ran on (a cursor points into it)
    // The bound values and, in m_ind, their lengths or NULL marks, one for each parameter of the
    // latest run.
    std::vector<std::vector<char>> m_values;
    std::vector<SQLLEN> m_ind;
};

} // namespace

// Turns each question mark into @P1, @P2 and so on, numbered from left to right like the ODBC
// parameters. "a = ? AND b = '?'" becomes "a = @P1 AND b = '?'", because quoted parts are copied
// whole.
QString namedMarkers(const QString& sql)
{
    QString out;
    int n = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (const qsizetype stop = sqlQuotedEnd(sql, i, true); stop >= 0) { // copied as it stands
            out += QStringView(sql).mid(i, stop - i);
            // One short of the end, as the loop's own increment then steps onto the first
            // character after the quoted part.
            i = stop - 1;
        } else if (c == QLatin1Char('?')) {
            out += QStringLiteral("@P%1").arg(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// Maps a SQL Server type name to an ODBC type, taking length, precision and scale from the
// parentheses. "decimal(10,2)" gives SQL_DECIMAL with size 10 and digits 2, and "nvarchar(50)"
// gives SQL_WVARCHAR with size 50.
ParamType sqlServerType(const QString& name)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\w+)\s*(?:\(\s*(\w+)\s*(?:,\s*(\d+)\s*)?\))?)"));
    const auto m = form.match(name);
    const QString base = m.captured(1).toLower();
    const QString arg = m.captured(2).toLower();
    const bool max = arg == QLatin1String("max");
    // Zero when there is no number, as in "int" or "nvarchar(max)"; the branches below take zero
    // as no length given.
    const SQLULEN n = arg.toULongLong();
    ParamType t;
    if (base == QLatin1String("int")) {
        t.type = SQL_INTEGER;
    } else if (base == QLatin1String("bigint")) {
        t.type = SQL_BIGINT;
    } else if (base == QLatin1String("smallint") || base == QLatin1String("tinyint")) {
        t.type = SQL_SMALLINT;
    } else if (base == QLatin1String("bit")) {
        t.type = SQL_BIT;
    } else if (base == QLatin1String("float")) {
        t.type = SQL_DOUBLE;
    } else if (base == QLatin1String("real")) {
        t.type = SQL_REAL;
    } else if (base == QLatin1String("decimal") || base == QLatin1String("numeric") ||
               base == QLatin1String("money") || base == QLatin1String("smallmoney")) {
        t.type = SQL_DECIMAL;
        t.size = n ? n : 19;
        t.digits = SQLSMALLINT(m.captured(3).toInt());
    } else if (base == QLatin1String("date")) {
        t.type = SQL_TYPE_DATE;
    } else if (base == QLatin1String("time")) {
        // Matched as a prefix so that "datetime2" is covered too. The precision is not kept,
        // because bindParam works it out from each value.
        t.type = SQL_TYPE_TIME;
    } else if (base.startsWith(QLatin1String("datetime")) || base == QLatin1String("smalldatetime")) {
        t.type = SQL_TYPE_TIMESTAMP;
    } else if (base == QLatin1String("varbinary") || base == QLatin1String("binary")) {
        // Has to be tested before the text branch, whose check for max would otherwise turn
        // varbinary(max) into long text.
        t.type = max ? SQL_LONGVARBINARY : SQL_VARBINARY;
        t.size = n;
    } else if (base == QLatin1String("image")) {
        t.type = SQL_LONGVARBINARY;
    } else if (base == QLatin1String("text") || base == QLatin1String("ntext") ||
               base == QLatin1String("xml") || max) {
        t.type = SQL_WLONGVARCHAR;
    } else {
        // char, varchar, nchar, nvarchar, uniqueidentifier and the rest: text the server converts
        t.type = SQL_WVARCHAR;
        t.size = n ? n : 4000;
    }
    return t;
}

// Describes the statement before returning it, so a caller can rely on its kind, columns and
// lengths. If describing throws, the unique_ptr destroys the object, and its destructor frees any
// handle already prepared.
std::unique_ptr<EngineStatement> prepareStatement(std::shared_ptr<Shared> shared, const QByteArray& text,
                                                  const std::shared_ptr<Dbc>& dbc)
{
    auto stmt = std::make_unique<OdbcStatement>(std::move(shared), text);
    stmt->describe(dbc);
    return stmt;
}

} // namespace db::odbc
