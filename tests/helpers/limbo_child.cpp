// A client that dies between the two phases of a commit, for the tests of what the next run
// finishes. It runs one statement on each of two databases in one distributed transaction,
// goes as far as the step it is told, says "ready" and waits to be killed:
//
//   dorvak_limbo_child <step> <user> <password> <database A> <statement A> <database B> <statement B>
//
// steps: first-prepared (only A prepared), both-prepared, first-committed (both prepared, A
// committed). The databases are connection strings ("host/port:path"). The parts are A, then
// B, as the relocation orders its pair (the active database first).

#include "platform/db/fb/FbClient.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <string>

#include <unistd.h>

using namespace Firebird;

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s step user password dbA sqlA dbB sqlB\n", argv[0]);
        return 2;
    }
    const std::string step = argv[1];
    try {
        const auto client = db::FbClient::load({});
        db::FbStatus st(*client);
        IAttachment* att[2] = {nullptr, nullptr};
        db::fbCall(*client, [&] {
            for (int i = 0; i < 2; ++i) {
                db::FbXpb dpb(*client, IXpbBuilder::DPB);
                dpb.insertString(isc_dpb_user_name, QByteArray(argv[2]));
                dpb.insertString(isc_dpb_password, QByteArray(argv[3]));
                att[i] =
                    client->provider()->attachDatabase(st.get(), argv[4 + 2 * i], dpb.length(), dpb.buffer());
            }
            IDtcStart* builder = client->master()->getDtc()->startBuilder(st.get());
            builder->addAttachment(st.get(), att[0]);
            builder->addAttachment(st.get(), att[1]);
            ITransaction* tx = builder->start(st.get());
            ITransaction* part[2];
            for (int i = 0; i < 2; ++i) {
                part[i] = tx->validate(st.get(), att[i]);
                att[i]->execute(st.get(), part[i], 0, argv[5 + 2 * i], 3, nullptr, nullptr, nullptr, nullptr);
            }
            if (step == "first-prepared") {
                // The description the coordinator gives every part at its first phase: the
                // machine, then each database's path and its number there.
                QByteArray description("\x01", 1);
                char host[256] = {};
                gethostname(host, sizeof host - 1);
                description += char(1);
                description += char(qstrlen(host));
                description += host;
                for (int i = 0; i < 2; ++i) {
                    static const unsigned char item[] = {isc_info_tra_id};
                    unsigned char info[16] = {};
                    part[i]->getInfo(st.get(), sizeof item, item, sizeof info, info);
                    const unsigned length = unsigned(info[1]) | (unsigned(info[2]) << 8);
                    description += char(2);
                    description += char(qstrlen(argv[4 + 2 * i]));
                    description += argv[4 + 2 * i];
                    description += char(3);
                    description += char(length);
                    description += QByteArray(reinterpret_cast<const char*>(info + 3), int(length));
                }
                part[0]->prepare(st.get(), unsigned(description.size()),
                                 reinterpret_cast<const unsigned char*>(description.constData()));
            } else {
                tx->prepare(st.get(), 0, nullptr);
                if (step == "first-committed")
                    part[0]->commit(st.get());
                else if (step != "both-prepared")
                    throw db::DbError(QStringLiteral("unknown step"));
            }
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
