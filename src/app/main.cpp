#include "data/udmDorvak.h"
#include "platform/ui/qt/QtDialogs.h"
#include "useful/uUseful.h"

#include <QApplication>
#include <QLabel>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovador Üzemeltetés"));
    ui::QtDialogs dialogs;
    ui::setDialogs(&dialogs);

    auto dm = std::make_unique<TdmDorvak>(ProgramFolder());
    dmDorvak = dm.get();
    bool connected = false;
    QString failure;
    try {
        connected = dm->ADOConnection();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    QLabel window;
    window.setWindowTitle(QStringLiteral("Kovador Üzemeltetési program"));
    window.setMargin(24);
    window.setText(connected ? QStringLiteral("Kapcsolódva: %1\nArchív: %2\nSzerver: %3")
                                   .arg(dm->databaseplace, dm->archive_databasePlace, dm->servername)
                             : QStringLiteral("Nincs kapcsolat. %1").arg(failure));
    window.show();
    const int rc = QApplication::exec();
    if (connected)
        dm->ADODisconnection();
    return rc;
}
