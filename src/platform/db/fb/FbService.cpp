#include "platform/db/fb/FbService.h"

#include "platform/db/fb/FbClient.h"

#include "platform/os/InputFile.h"
#include "platform/os/StopRequest.h"

#include <QElapsedTimer>

#include <algorithm>
#include <optional>
#include <vector>

namespace db {
namespace {

QStringList withoutBlanks(const QStringList& files)
{
    QStringList result;
    for (const QString& f : files) {
        if (!f.trimmed().isEmpty())
            result << f;
    }
    return result;
}

QByteArray serviceName(const ServiceTarget& target)
{
    return serverPath(target.host, target.port, QStringLiteral("service_mgr")).toUtf8();
}

/// A status that records errors instead of throwing, for the calls after which the job's
/// output must still be read to its end.
class CheckedStatus final
{
public:
    explicit CheckedStatus(const FbClient& client)
        : m_status(client.master()->getStatus()), m_wrapper(m_status)
    {
    }
    ~CheckedStatus() { m_status->dispose(); }
    CheckedStatus(const CheckedStatus&) = delete;
    CheckedStatus& operator=(const CheckedStatus&) = delete;

    Firebird::CheckStatusWrapper* get() { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }

private:
    Firebird::IStatus* m_status;
    Firebird::CheckStatusWrapper m_wrapper;
};

/// Detaches from the service manager however the job ended.
class ServiceAttachment final
{
public:
    ServiceAttachment(const FbClient& client, Firebird::IService* service)
        : m_client(client), m_service(service)
    {
    }
    ~ServiceAttachment()
    {
        endQuietly(m_client, m_service, [](Firebird::IService* service, auto* st) { service->detach(st); });
    }
    ServiceAttachment(const ServiceAttachment&) = delete;
    ServiceAttachment& operator=(const ServiceAttachment&) = delete;

    Firebird::IService* get() const { return m_service; }

private:
    const FbClient& m_client;
    Firebird::IService* m_service;
};

/// The job's errors in the order they came, as one DbError that keeps the first code.
class ErrorList final
{
public:
    void add(DbError error) { m_errors.push_back(std::move(error)); }
    bool isEmpty() const { return m_errors.empty(); }

    [[noreturn]] void raise() const
    {
        QStringList texts;
        for (const DbError& e : m_errors) {
            if (!texts.contains(e.message()))
                texts << e.message();
        }
        const DbError& first = m_errors.front();
        int systemCode = 0;
        for (const DbError& e : m_errors) {
            if (systemCode == 0)
                systemCode = e.systemCode();
        }
        throw DbError(texts.join(QLatin1Char('\n')), first.code(), first.sqlState(), first.driverId(),
                      systemCode);
    }

private:
    std::vector<DbError> m_errors;
};

const unsigned char timeoutItem[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
// A piece travels as an item: its tag and a two-byte length before the bytes.
constexpr unsigned pieceHeader = 3;

unsigned readLength(const unsigned char* p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

/// Reads the output of the started job up to its end marker, handing out every line. The
/// server keeps only 1 KiB of output, so the job waits whenever nobody reads. Each query takes
/// whatever output is ready (a line per round trip would cost more than the job itself on a
/// database of many tables); a query waits at most a second for output to come. With `input`
/// the job reads its backup from this program: each query also asks how much the job wants,
/// and the next one carries it.
/// Returns whether the job was stopped (ServiceStop).
bool readOutput(const FbClient& client, Firebird::IService* service, const QString& secret,
                const ServiceLineCallback& onLine, ErrorList& errors, const ServiceStop& stop,
                os::InputFile* input = nullptr)
{
    bool stopping = false;
    QElapsedTimer sinceEndAsked;
    static const unsigned char outputOnly[] = {isc_info_svc_to_eof};
    static const unsigned char outputAndInput[] = {isc_info_svc_stdin, isc_info_svc_to_eof};
    const unsigned char* const receiveItems = input ? outputAndInput : outputOnly;
    const unsigned receiveLength = input ? sizeof outputAndInput : sizeof outputOnly;
    // A query for output returns once its buffer is full (or after the timeout): a stoppable
    // job's output comes in small buffers, so a stop is seen within a few tables.
    std::vector<unsigned char> buffer(stop.requested && !input ? 256 : 4 * 1024);
    std::vector<unsigned char> send(timeoutItem, timeoutItem + sizeof timeoutItem);
    ServiceLineSplitter lines;
    int failuresInRow = 0;
    unsigned owed = 0; // bytes of the input the job has asked for
    bool unreadable = false;

    CheckedStatus st(client);
    for (;;) {
        if (!stopping && stop.requested && stop.requested()) {
            stopping = true;
            buffer.resize(4 * 1024); // what the job says as it ends comes in one piece
        }
        if (stopping && stop.endJob && (!sinceEndAsked.isValid() || sinceEndAsked.elapsed() >= 200)) {
            // The job may not hold its attachment yet when first asked: asked again until it ends.
            try {
                stop.endJob();
            } catch (const std::exception& e) {
                errors.add(DbError(QString::fromStdString(e.what())));
            }
            sinceEndAsked.start();
        }
        send.resize(sizeof timeoutItem);
        if (input && owed > 0) {
            // One piece a query: the server takes no more than the job asked for (or, right
            // after a piece, than it holds ahead for it), and several pieces would not make a
            // query carry more. A piece shorter than asked is fine; an empty one is the end of
            // the file.
            const unsigned piece = feedPieceLength(owed);
            send.resize(sizeof timeoutItem + pieceHeader + piece);
            qint64 got = 0;
            // A stopped feed ends: the job meets the end of its input and gives up.
            if (!unreadable && !stopping) {
                try {
                    got = input->read(reinterpret_cast<char*>(send.data() + sizeof timeoutItem + pieceHeader),
                                      piece);
                } catch (const os::InputFileError& e) {
                    // The job meets the end of its input and fails; both errors are told.
                    errors.add(DbError(e.text()));
                    unreadable = true;
                }
            }
            const unsigned length = unsigned(got);
            send.resize(sizeof timeoutItem + pieceHeader + length);
            send[sizeof timeoutItem] = isc_info_svc_line;
            send[sizeof timeoutItem + 1] = static_cast<unsigned char>(length & 0xff);
            send[sizeof timeoutItem + 2] = static_cast<unsigned char>(length >> 8);
            owed = 0;
        }
        st.get()->init();
        std::fill(buffer.begin(), buffer.end(), isc_info_end);
        service->query(st.get(), unsigned(send.size()), send.data(), receiveLength, receiveItems,
                       unsigned(buffer.size()), buffer.data());
        // A failing job's error can come with the output that preceded it: read both.
        const bool failed = st.failed();
        if (failed)
            errors.add(client.toError(st.get(), secret));

        QByteArray chunk;
        bool moreToCome = false;
        const unsigned char* p = buffer.data();
        const unsigned char* const end = p + buffer.size();
        while (p < end && *p != isc_info_end) {
            const unsigned char item = *p++;
            if (item == isc_info_svc_to_eof) {
                if (end - p < 2)
                    break;
                const unsigned length = readLength(p);
                p += 2;
                if (unsigned(end - p) < length)
                    break;
                chunk = QByteArray(reinterpret_cast<const char*>(p), int(length));
                p += length;
            } else if (item == isc_info_svc_stdin) {
                if (end - p < 4)
                    break;
                owed =
                    unsigned(p[0]) | (unsigned(p[1]) << 8) | (unsigned(p[2]) << 16) | (unsigned(p[3]) << 24);
                p += 4;
                if (owed > 0)
                    moreToCome = true;
            } else if (item == isc_info_truncated || item == isc_info_data_not_ready ||
                       item == isc_info_svc_timeout) {
                moreToCome = true;
            } else {
                break; // nothing else was asked for
            }
        }
        if (failed) {
            // The server hands a job's error over once; failing again means the connection
            // itself is gone, and no end marker will ever come.
            if (++failuresInRow >= 2) {
                lines.add(chunk, onLine);
                break;
            }
            moreToCome = true;
        } else {
            failuresInRow = 0;
        }
        if (chunk.isEmpty() && !moreToCome)
            break; // the end marker
        lines.add(chunk, onLine);
    }
    lines.finish(onLine);
    return stopping;
}

/// Attaches to the service manager of `target` as its user; a wrong password fails here.
Firebird::IService* attachService(const FbClient& client, const ServiceTarget& target, bool utf8FileNames)
{
    FbXpb attach(client, Firebird::IXpbBuilder::SPB_ATTACH);
    attach.insertString(isc_spb_user_name, target.user.toUtf8());
    attach.insertString(isc_spb_password, target.password.toUtf8());
    if (utf8FileNames)
        attach.insertTag(isc_spb_utf8_filename);
    const QByteArray name = serviceName(target);
    FbStatus st(client);
    return fbCall(
        client,
        [&] {
            return client.provider()->attachServiceManager(st.get(), name.constData(), attach.length(),
                                                           attach.buffer());
        },
        target.password);
}

/// Attaches to the service manager, starts the job that `fillStart` describes, reads it to its
/// end and detaches; throws the collected errors.
template <typename FillStart>
void runJob(const ServiceTarget& target, FillStart&& fillStart, const ServiceLineCallback& onLine,
            const ServiceStop& stop, os::InputFile* input = nullptr)
{
    const std::shared_ptr<FbClient> client = FbClient::load(target.vendorLib);

    FbXpb start(*client, Firebird::IXpbBuilder::SPB_START);
    fillStart(start);

    // File names travel as UTF-8 whatever the machine's locale is.
    Firebird::IService* raw = attachService(*client, target, true);

    ErrorList errors;
    bool stopped = false;
    {
        ServiceAttachment service(*client, raw);
        CheckedStatus startStatus(*client);
        service.get()->start(startStatus.get(), start.length(), start.buffer());
        if (startStatus.failed())
            errors.add(client->toError(startStatus.get(), target.password));
        stopped = readOutput(*client, service.get(), target.password, onLine, errors, stop, input);
    }
    // The job's errors then only tell how it was ended.
    if (stopped)
        throw os::StoppedByUser(QStringLiteral("A szolgáltatás feladatát megszakította a felhasználó."));
    if (!errors.isEmpty())
        errors.raise();
}

} // namespace

namespace {

void deliverLine(const QByteArray& raw, const ServiceLineCallback& onLine)
{
    QString text = QString::fromUtf8(raw);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (onLine)
        onLine(text);
}

} // namespace

unsigned feedPieceLength(unsigned asked)
{
    // Half as many round trips as pieces of 32 KiB; the job waits on every other one.
    constexpr unsigned queryLimit = 65535;
    return std::min(asked, queryLimit - unsigned(sizeof timeoutItem) - pieceHeader);
}

void ServiceLineSplitter::add(const QByteArray& piece, const ServiceLineCallback& onLine)
{
    m_pending += piece;
    // Whole lines go out at once; a line cut by the buffer waits for its rest.
    qsizetype from = 0;
    for (qsizetype nl; (nl = m_pending.indexOf('\n', from)) >= 0; from = nl + 1)
        deliverLine(m_pending.mid(from, nl - from), onLine);
    m_pending.remove(0, from);
}

void ServiceLineSplitter::finish(const ServiceLineCallback& onLine)
{
    if (!m_pending.isEmpty())
        deliverLine(m_pending, onLine);
    m_pending.clear();
}

BackupOptions& BackupOptions::setDatabase(const QString& database)
{
    m_database = database;
    return *this;
}

BackupOptions& BackupOptions::setBackupFiles(const QStringList& files)
{
    m_backupFiles = withoutBlanks(files);
    return *this;
}

BackupOptions& BackupOptions::setVerbose(bool verbose)
{
    m_verbose = verbose;
    return *this;
}

BackupOptions& BackupOptions::setStop(ServiceStop stop)
{
    m_stop = std::move(stop);
    return *this;
}

RestoreOptions& RestoreOptions::setBackupFiles(const QStringList& files)
{
    m_backupFiles = withoutBlanks(files);
    return *this;
}

RestoreOptions& RestoreOptions::setDatabase(const QString& database)
{
    m_database = database;
    return *this;
}

RestoreOptions& RestoreOptions::setVerbose(bool verbose)
{
    m_verbose = verbose;
    return *this;
}

RestoreOptions& RestoreOptions::setReplace(bool replace)
{
    m_replace = replace;
    return *this;
}

RestoreOptions& RestoreOptions::setStreamed(bool streamed)
{
    m_streamed = streamed;
    return *this;
}

RestoreOptions& RestoreOptions::setStop(ServiceStop stop)
{
    m_stop = std::move(stop);
    return *this;
}

void FbService::backup(const ServiceTarget& target, const BackupOptions& options,
                       const ServiceLineCallback& onLine)
{
    runJob(
        target,
        [&](FbXpb& spb) {
            spb.insertTag(isc_action_svc_backup);
            spb.insertString(isc_spb_dbname, options.database().toUtf8());
            for (const QString& file : options.backupFiles())
                spb.insertString(isc_spb_bkp_file, file.toUtf8());
            if (options.verbose())
                spb.insertTag(isc_spb_verbose);
        },
        onLine, options.stop());
}

void FbService::restore(const ServiceTarget& target, const RestoreOptions& options,
                        const ServiceLineCallback& onLine)
{
    // A streamed backup is read here and sent over the service connection; the server never
    // opens the file. Firebird 3 closes a backup file it opened itself twice when the file
    // ends too early (once as it asks for the next volume, once as it gives up), and the
    // second close hits whatever the server opened in between for another job: another
    // database's file, a client's connection.
    std::optional<os::InputFile> input;
    const bool streamed = options.streamed() && options.backupFiles().size() == 1;
    if (streamed) {
        try {
            input.emplace(options.backupFiles().front());
        } catch (const os::InputFileError& e) {
            throw DbError(e.text());
        }
    }
    runJob(
        target,
        [&](FbXpb& spb) {
            spb.insertTag(isc_action_svc_restore);
            if (streamed) {
                spb.insertString(isc_spb_bkp_file, QByteArrayLiteral("stdin"));
            } else {
                for (const QString& file : options.backupFiles())
                    spb.insertString(isc_spb_bkp_file, file.toUtf8());
            }
            spb.insertString(isc_spb_dbname, options.database().toUtf8());
            if (options.verbose())
                spb.insertTag(isc_spb_verbose);
            // Create mode refuses an existing file; replace mode overwrites it.
            spb.insertInt(isc_spb_options, options.replace() ? isc_spb_res_replace : isc_spb_res_create);
        },
        onLine, options.stop(), input ? &*input : nullptr);
}

QString FbService::serverVersion(const ServiceTarget& target)
{
    const std::shared_ptr<FbClient> client = FbClient::load(target.vendorLib);
    ServiceAttachment service(*client, attachService(*client, target, false));
    FbStatus st(*client);

    static const unsigned char asked[] = {isc_info_svc_server_version};
    std::vector<unsigned char> buffer(1024, isc_info_end);
    fbCall(
        *client,
        [&] {
            service.get()->query(st.get(), 0, nullptr, sizeof asked, asked, unsigned(buffer.size()),
                                 buffer.data());
        },
        target.password);
    // One item: its tag, a two-byte length and the text; anything else is no answer.
    const unsigned char* p = buffer.data();
    if (p[0] != isc_info_svc_server_version)
        throw DbError(QStringLiteral("A szerver nem adta meg a verzióját."));
    const unsigned length = readLength(p + 1);
    if (length > buffer.size() - 3)
        throw DbError(QStringLiteral("A szerver nem adta meg a verzióját."));
    return QString::fromUtf8(reinterpret_cast<const char*>(p + 3), int(length));
}

} // namespace db
