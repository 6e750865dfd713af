// The update table's upload, and its peer: a bare loop over the Firebird client library.
//   bench_update_upload md5 <file>
//       GetFileMD5 of the file; prints the digest and the peak memory.
//   bench_update_upload ours <database> <port> <password> <file>
//       UpdateFile of the data module into the database's updf; prints the stored digest and
//       the peak memory.
//   bench_update_upload peer <database> <port> <password> <file>
//       The same work with nothing around it: the file hashed once (libcrypto, 1 MiB reads),
//       read again into a stream blob in 65,535-byte segments, the row inserted, committed.

#include "PeakMemory.h"

#include "data/udmDorvak.h"
#include "platform/os/Process.h"
#include "updates/UpdateFile.h"
#include "useful/uUseful.h"

#include <firebird/Interface.h>
#include <openssl/evp.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

QStringList params(const QString& path, const QString& port, const QString& password)
{
    return {QStringLiteral("DriverID=FB"),          QStringLiteral("Database=") + path,
            QStringLiteral("User_Name=SYSDBA"),     QStringLiteral("Password=") + password,
            QStringLiteral("CharacterSet=WIN1250"), QStringLiteral("Server=127.0.0.1"),
            QStringLiteral("Protocol=ipTCPIP"),     QStringLiteral("Port=") + port,
            QStringLiteral("SQLDialect=3")};
}

// Runs the upload through the data module and ignores the progress callback. A false result from
// UpdateFile becomes exit code 1, with no digest printed.
int ours(const QString& database, const QString& port, const QString& password, const QString& file)
{
    QTemporaryDir folder; // no kd.ini: the connection is set here
    TdmDorvak dm(folder.path());
    dm.fdcnPOSTA.setParams(params(database, port, password));
    if (!updates::UpdateFile(dm, file, [](qint64, qint64) {}))
        return 1;
    // The digest is read back from the table, so the line printed shows what was stored. Only the
    // first row with status 'new' is looked at, so the run needs a database that holds no such row
    // beforehand; both modes insert one.
    dm.adoqKD.setSql(QStringLiteral("select updf_md5 from updf where updf_status = 'new'"));
    dm.adoqKD.open();
    std::printf("md5=%s peak_mb=%.1f\n", qPrintable(dm.adoqKD.value(0).toString()), peakMb());
    return 0;
}

// ---- The peer: the client library with nothing of ours ------------------------------------

using namespace Firebird;

// Calls made through this wrapper record a failure in the status instead of throwing, so peer
// calls this after the steps it depends on. Only the error bit counts: a status with just warnings
// passes. Element 0 of the error vector is a tag and element 1 the error code, which is what the
// message carries.
void check(CheckStatusWrapper* st)
{
    if (st->getState() & IStatus::STATE_ERRORS) {
        char text[64];
        std::snprintf(text, sizeof text, "firebird error %ld", long(st->getErrors()[1]));
        throw std::runtime_error(text);
    }
}

struct Fb
{
    IMaster* master = nullptr;
};

// Finds the client library at run time and takes its entry point by name. The handle is never
// closed, because every interface reached through master runs code inside that library.
Fb loadClient()
{
    void* lib = dlopen("libfbclient.so.2", RTLD_NOW);
    if (!lib)
        throw std::runtime_error(dlerror());
    auto get = reinterpret_cast<IMaster* (*)()>(dlsym(lib, "fb_get_master_interface"));
    if (!get)
        throw std::runtime_error("no fb_get_master_interface");
    Fb fb;
    fb.master = get();
    return fb;
}

// Reads in 1 MiB pieces, so memory use does not grow with the file. The result is upper-case hex,
// 32 characters for MD5's 16 bytes.
QString hashFile(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("open");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<char> buf(1048576);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        EVP_DigestUpdate(ctx, buf.data(), size_t(n));
    ::close(fd);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, d, &len);
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(d), int(len)).toHex().toUpper());
}

// Attaches, hashes the file, writes the blob, inserts the row that refers to it and commits, all
// on one attachment and in one transaction. A failed check throws to main, which prints the text
// and returns 1.
int peer(const QString& database, const QString& port, const QString& password, const QString& file)
{
    Fb fb = loadClient();
    CheckStatusWrapper status(fb.master->getStatus());
    CheckStatusWrapper* st = &status;
    IUtil* util = fb.master->getUtilInterface();
    IXpbBuilder* dpb = util->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(st, isc_dpb_password, password.toUtf8().constData());
    dpb->insertString(st, isc_dpb_lc_ctype, "WIN1250");
    // Host, port and path in one string: port 3050 and path /db/x.fdb end in "/3050:/db/x.fdb".
    const std::string cs = ("127.0.0.1/" + port + QLatin1Char(':') + database).toStdString();
    IProvider* prov = fb.master->getDispatcher();
    IAttachment* att = prov->attachDatabase(st, cs.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st));
    check(st);

    const QByteArray name = QFile::encodeName(file);
    const QString md5 = hashFile(name);

    ITransaction* tx = att->startTransaction(st, 0, nullptr);
    check(st);
    // After the version byte comes one clause: the tag, the length of its value (1) and the value,
    // which asks for a stream blob.
    static const unsigned char bpb[] = {isc_bpb_version1, isc_bpb_type, 1, isc_bpb_type_stream};
    // createBlob fills this in; the row later stores the id, not the content.
    ISC_QUAD id{};
    IBlob* blob = att->createBlob(st, tx, &id, sizeof bpb, bpb);
    check(st);
    const int fd = ::open(name.constData(), O_RDONLY);
    std::vector<char> buf(1048576);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        for (ssize_t done = 0; done < n;) {
            // A segment's length has to fit 16 bits, hence the cap. A full read of 1,048,576 bytes
            // goes out as 16 segments of 65,535 and a last one of 16.
            const unsigned piece = unsigned(std::min<ssize_t>(n - done, 65535));
            blob->putSegment(st, piece, buf.data() + done);
            check(st);
            done += piece;
        }
    ::close(fd);
    // The blob has to be complete before the insert hands its id to the row.
    blob->close(st);
    check(st);

    // A length of 0 means the SQL text ends at its null character; the 3 is the SQL dialect, the
    // same as in params.
    IStatement* stmt = att->prepare(st, tx, 0,
                                    "insert into updf (updf_filename, updf_status, updf_md5, updf_blob) "
                                    "values (?, ?, ?, ?)",
                                    3, IStatement::PREPARE_PREFETCH_METADATA);
    check(st);
    IMessageMetadata* in = stmt->getInputMetadata(st);
    // One buffer holds all four parameters; the metadata gives the place of each value and of its
    // null flag.
    std::vector<unsigned char> msg(in->getMessageLength(st));
    // Writes a varying-length text: a 2-byte length, then the bytes without a terminator. "new"
    // becomes the length 3 and three bytes. The zero in the null flag marks the value as present.
    const auto putText = [&](unsigned i, const QByteArray& text) {
        unsigned char* p = msg.data() + in->getOffset(st, i);
        const auto len = quint16(text.size());
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, text.constData(), size_t(text.size()));
        std::memset(msg.data() + in->getNullOffset(st, i), 0, 2);
    };
    putText(0, QFileInfo(file).fileName().toLocal8Bit());
    putText(1, "new");
    putText(2, md5.toLatin1());
    // For a blob column the message carries only the id that createBlob returned.
    std::memcpy(msg.data() + in->getOffset(st, 3), &id, sizeof id);
    std::memset(msg.data() + in->getNullOffset(st, 3), 0, 2);
    stmt->execute(st, tx, in, msg.data(), nullptr, nullptr);
    check(st);
    // The blob and its row become permanent together here; the statement and the attachment are
    // released afterwards.
    tx->commit(st);
    check(st);
    stmt->free(st);
    att->detach(st);
    std::printf("md5=%s peak_mb=%.1f\n", qPrintable(md5), peakMb());
    return 0;
}

} // namespace

// Returns 0 on success, 1 when the work fails and 2 when the mode or the number of arguments
// matches none of the three forms.
int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    try {
        if (a.size() == 3 && a[1] == QLatin1String("md5")) {
            const QString md5 = GetFileMD5(a[2]);
            std::printf("md5=%s peak_mb=%.1f\n", qPrintable(md5), peakMb());
            return 0;
        }
        if (a.size() == 6 && a[1] == QLatin1String("ours"))
            return ours(a[2], a[3], a[4], a[5]);
        if (a.size() == 6 && a[1] == QLatin1String("peer"))
            return peer(a[2], a[3], a[4], a[5]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s md5 <file> | ours|peer <database> <port> <password> <file>\n", argv[0]);
    return 2;
}
