#include "app/uform100.h"

#include "app/pages/PageParts.h"

#include "app/BusyScope.h"
#include "app/ErrorGuard.h"
#include "app/FileNameEdit.h"
#include "app/LookOutBar.h"
#include "app/Resources.h"
#include "app/StopScope.h"
#include "app/Termination.h"
#include "app/uProcess.h"
#include "app/uformLicence.h"
#include "data/FirebirdOnly.h"
#include "data/KdIni.h"
#include "data/MissingDatabase.h"
#include "data/udmDorvak.h"
#include "grid/gui/DBSelGrid_un.h"
#include "loading/Partnertisztitas.h"
#include "loading/PostaPont.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Firebird30.h"
#include "maintenance/Relocation.h"
#include "maintenance/Separation.h"
#include "maintenance/ServiceFunctions.h"
#include "platform/os/Shell.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/qt/QtMemo.h"
#include "platform/ui/qt/QtProgressDisplay.h"
#include "tools/KDService.h"
#include "tools/Statistics.h"
#include "tools/XmlValidator.h"
#include "updates/UpdateFile.h"
#include "useful/uUseful.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

#include <stdexcept>

TformDorvak100* formDorvak100 = nullptr;

using namespace app::pages;

namespace {

const QString kEmpty = QStringLiteral("üres");

TdmDorvak& dm()
{
    if (!dmDorvak)
        throw std::logic_error("Az adatmodul nem jött létre");
    return *dmDorvak;
}

/// What a place label of the header shows: the place when connected, else "üres"; a database
/// file that is not there is said to be missing either way, with where it was set aside.
QString placeText(const QString& place, DatabaseRole role, bool connected)
{
    if (databaseFileMissing(place))
        return missingDatabaseLabel(place, role);
    return connected ? place : kEmpty;
}

void showPlaces(TformDorvak100& w, bool connected)
{
    const TdmDorvak& d = dm();
    w.lbelDatabaseplace->setText(placeText(d.databaseplace, DatabaseRole::Main, connected));
    w.lbelServer->setText(connected ? d.servername : kEmpty);
    // Without an archive of its own the main database stands in its place, and in its label.
    w.lbelArchive_Databaseplace->setText(placeText(
        d.archive_databasePlace,
        d.archive_databasePlace == d.databaseplace ? DatabaseRole::Main : DatabaseRole::Archive, connected));
}

/// After an operation that closed every connection and left every database under its own
/// name, the connection routine runs again as at start-up (once: its boxes are start-up's), so
/// what is gated on the connections works without a restart; the header follows the result.
/// Where a database is left moved, nothing is opened, so no box about a missing file follows,
/// but the header says which one is missing.
void reconnectAfter(TformDorvak100& w, const maintenance::DatabaseState& state)
{
    if (!state.reconnectable()) {
        showPlaces(w, w.bConnection);
        return;
    }
    bool connected = false;
    app::guarded([&] { connected = dm().ADOConnection(); });
    w.bConnection = connected;
    showPlaces(w, connected);
}

QPixmap svgPixmap(const QString& path, QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QSvgRenderer(path).render(&p);
    return pm;
}

QFrame* whitePanel(const QString& name, int height, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFixedHeight(height);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);
    return panel;
}

} // namespace

TformDorvak100::TformDorvak100(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("formDorvak100"));
    setWindowTitle(QStringLiteral("Kovador Üzemeltetési program"));
    setFont(app::programFont());

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildHeader(central);
    layout->addWidget(Panel1);
    layout->addWidget(Panel2);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    JvLookOut1 = named(new LookOutBar(central), QStringLiteral("JvLookOut1"));
    JvLookOut1->setFixedWidth(97);
    Notebook1 = named(new QStackedWidget(central), QStringLiteral("Notebook1"));
    body->addWidget(JvLookOut1);
    body->addWidget(Notebook1, 1);
    layout->addLayout(body, 1);
    setCentralWidget(central);

    buildNavigation();
    for (int i = 0; i <= pgAthelyezes; ++i)
        Notebook1->addWidget(new QWidget);
    buildStatisztika();
    buildBackup();
    // Index 2 stays an empty page, so the others keep their indices.
    Notebook1->widget(pgUnused)->setObjectName(QStringLiteral("pgUnused"));
    buildUpdate();
    buildNaplo();
    buildKDService();
    buildPostaPont();
    buildSzerviz();
    buildAthelyezes();

    // Every control that starts an operation or changes what one works on: the bar, the
    // pages' buttons (check boxes too), combo boxes, lists, grids and file names with their
    // browse buttons.
    m_operationControls << JvLookOut1;
    for (QAbstractButton* b : Notebook1->findChildren<QAbstractButton*>())
        if (b != btnMegszakitas1 && b != btnMegszakitas2) // they work while the others rest
            m_operationControls << b;
    // Esc stops the running job, on whichever page; at rest it does nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TformDorvak100::requestStop);
    for (QComboBox* c : Notebook1->findChildren<QComboBox*>())
        m_operationControls << c;
    for (QAbstractItemView* v : Notebook1->findChildren<QAbstractItemView*>())
        m_operationControls << v;
    for (FileNameEdit* e : Notebook1->findChildren<FileNameEdit*>())
        m_operationControls << e;
    // A grid's title sort fetches every row, and its export writes them, with the window live:
    // no operation starts meanwhile, and Esc stops them.
    for (TDBSelGrid* g : Notebook1->findChildren<TDBSelGrid*>())
        g->setLongJobScope([this](const std::function<void()>& job) {
            StopScope stoppable(nullptr, m_stopDepth);
            BusyScope busy(m_operationControls, m_busyDepth);
            job();
        });

    app::placeCentred(this, 1211, 761);

    // The service's progress lines reach these memos as they arrive.
    m_memo1Port = std::make_unique<ui::QtMemo>(Memo1);
    m_memoAthelyezesPort = std::make_unique<ui::QtMemo>(memoAthelyezes);
    dm().Memo1Sink = m_memo1Port.get();
    dm().memoAthelyezesSink = m_memoAthelyezesPort.get();
    m_progress1Port = std::make_unique<ui::QtProgressDisplay>(ProgressBar1, lbelProgress1);
    m_progress2Port = std::make_unique<ui::QtProgressDisplay>(ProgressBar2, lbelProgress2);
    dm().Memo1ProgressSink = m_progress1Port.get();
    dm().memoAthelyezesProgressSink = m_progress2Port.get();

    formDorvak100 = this;
    FormCreate();
}

TformDorvak100::~TformDorvak100()
{
    // The data module outlives the window: it must not keep writing into its memos.
    if (dmDorvak && dmDorvak->Memo1Sink == m_memo1Port.get())
        dmDorvak->Memo1Sink = nullptr;
    if (dmDorvak && dmDorvak->memoAthelyezesSink == m_memoAthelyezesPort.get())
        dmDorvak->memoAthelyezesSink = nullptr;
    if (dmDorvak && dmDorvak->Memo1ProgressSink == m_progress1Port.get())
        dmDorvak->Memo1ProgressSink = nullptr;
    if (dmDorvak && dmDorvak->memoAthelyezesProgressSink == m_progress2Port.get())
        dmDorvak->memoAthelyezesProgressSink = nullptr;
    if (formDorvak100 == this)
        formDorvak100 = nullptr;
}

// ---- Building -------------------------------------------------------------------------

void TformDorvak100::buildHeader(QWidget* parent)
{
    Panel1 = whitePanel(QStringLiteral("Panel1"), 73, parent);
    Image1 = label(QStringLiteral("Image1"), QString(), Panel1);
    Image1->setPixmap(svgPixmap(QStringLiteral(":/images/logo.svg"), QSize(60, 60)));
    Image1->setFixedSize(60, 60);
    Label1 = label(QStringLiteral("Label1"), QStringLiteral("Üzemeltetési segédprogram"), Panel1);
    QFont title;
    title.setFamilies(
        {QStringLiteral("Titillium"), QStringLiteral("Titillium Web"), QStringLiteral("DejaVu Sans")});
    title.setPixelSize(21);
    Label1->setFont(title);
    QPalette black = Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(black);
    lbelVerzio = label(QStringLiteral("lbelVerzio"), QStringLiteral("verzio"), Panel1);
    QPalette red = lbelVerzio->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lbelVerzio->setPalette(red);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addStretch();
    titles->addWidget(Label1);
    titles->addWidget(lbelVerzio);
    titles->addStretch();
    auto* header = new QHBoxLayout(Panel1);
    header->setContentsMargins(14, 6, 14, 6);
    header->setSpacing(14);
    header->addWidget(Image1);
    header->addLayout(titles);
    header->addStretch();

    Panel2 = whitePanel(QStringLiteral("Panel2"), 84, parent);
    GroupBox2 =
        named(new QGroupBox(QStringLiteral(" Adatbázis jellemzői "), Panel2), QStringLiteral("GroupBox2"));
    Label5 = label(QStringLiteral("Label5"), QStringLiteral("Szerver neve:"), GroupBox2);
    lbelServer = label(QStringLiteral("lbelServer"), kEmpty, GroupBox2);
    Label4 = label(QStringLiteral("Label4"), QStringLiteral("Adatbázis helye: "), GroupBox2);
    lbelDatabaseplace = label(QStringLiteral("lbelDatabaseplace"), kEmpty, GroupBox2);
    Label12 = label(QStringLiteral("Label12"), QStringLiteral("Archiv adatbázis helye: "), GroupBox2);
    lbelArchive_Databaseplace = label(QStringLiteral("lbelArchive_Databaseplace"), kEmpty, GroupBox2);
    auto* pairs = new QGridLayout(GroupBox2);
    pairs->setContentsMargins(10, 4, 10, 4);
    pairs->setVerticalSpacing(2);
    pairs->setHorizontalSpacing(10);
    const QList<std::pair<QLabel*, QLabel*>> rows{
        {Label5, lbelServer}, {Label4, lbelDatabaseplace}, {Label12, lbelArchive_Databaseplace}};
    for (int r = 0; r < rows.size(); ++r) {
        pairs->addWidget(rows[r].first, r, 0);
        pairs->addWidget(rows[r].second, r, 1);
        rows[r].second->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    pairs->setColumnStretch(1, 1);
    auto* panel2 = new QHBoxLayout(Panel2);
    panel2->setContentsMargins(8, 2, 8, 4);
    panel2->addWidget(GroupBox2);
}

void TformDorvak100::buildNavigation()
{
    struct Entry
    {
        int group;
        const char* name;
        const char* caption;
        const char* icon;
        const char* hint;
        void (TformDorvak100::*handler)();
    };
    const int adatbazis = JvLookOut1->addGroup(QStringLiteral("lopgAdatbazis"), QStringLiteral("Adatbázis"));
    const int karbantartas =
        JvLookOut1->addGroup(QStringLiteral("lopgKarbantartas"), QStringLiteral("Karbantartás"));
    const Entry entries[] = {
        {adatbazis, "LookOutButton2", "Mentés és visszatöltés", "backup-restore", "",
         &TformDorvak100::LookOutButton2Click},
        {adatbazis, "LookOutButton4", "Mentés", "backup", "", &TformDorvak100::LookOutButton4Click},
        {adatbazis, "LookOutButton5", "Visszatöltés", "restore", "", &TformDorvak100::LookOutButton5Click},
        {adatbazis, "LookOutButton6", "Szétválasztás", "split", "", &TformDorvak100::LookOutButton6Click},
        {adatbazis, "LookOutButton12", "Napló", "log", "", &TformDorvak100::LookOutButton12Click},
        {adatbazis, "LookOutButton15", "Firebird 3.0", "firebird3", "",
         &TformDorvak100::LookOutButton15Click},
        {adatbazis, "LookOutButton16", "Szervíz funkciók", "service", "",
         &TformDorvak100::LookOutButton16Click},
        {adatbazis, "LookOutButton17", "Áthelyezés", "relocate",
         "Mellékletek áthelyezése egy másik adatbázisba", &TformDorvak100::LookOutButton17Click},
        {karbantartas, "LookOutButton1", "Statisztika", "statistics", "",
         &TformDorvak100::LookOutButton1Click},
        {karbantartas, "LookOutButton7", "Díjszabás betöltés", "tariff", "",
         &TformDorvak100::LookOutButton7Click},
        {karbantartas, "LookOutButton8", "Firebird újraindítás", "restart", "",
         &TformDorvak100::LookOutButton8Click},
        {karbantartas, "LookOutButton9", "Partnertisztítás", "partners", "",
         &TformDorvak100::LookOutButton9Click},
        {karbantartas, "LookOutButton10", "XML regisztrálása", "xml", "XML Validator regisztrálása",
         &TformDorvak100::LookOutButton10Click},
        {karbantartas, "LookOutButton11", "Frissítés szerverről", "update", "",
         &TformDorvak100::LookOutButton11Click},
        {karbantartas, "LookOutButton13", "KDService", "kdservice", "",
         &TformDorvak100::LookOutButton13Click},
        {karbantartas, "LookOutButton14", "PostaPont betöltés", "postapont", "",
         &TformDorvak100::LookOutButton14Click},
        {karbantartas, "LookOutButton3", "Kilépés", "exit", "", &TformDorvak100::LookOutButton3Click},
    };
    for (const Entry& e : entries) {
        LookOutButton* b = JvLookOut1->addButton(
            e.group, QString::fromUtf8(e.name), QString::fromUtf8(e.caption),
            QStringLiteral(":/icons/%1.svg").arg(QString::fromUtf8(e.icon)), QString::fromUtf8(e.hint));
        connect(b, &QToolButton::clicked, this, e.handler);
    }
    // The registration runs in the Windows command prompt; elsewhere there is none to start.
    if (!tools::xmlValidatorAvailable()) {
        auto* xml = findChild<LookOutButton*>(QStringLiteral("LookOutButton10"));
        xml->setEnabled(false);
        xml->setToolTip(xml->toolTip() + QStringLiteral(" (csak Windows alatt érhető el)"));
    }
    // Nothing in the program restarts the server, so the button offers nothing; its hint says
    // where the server is restarted instead.
    auto* restart = findChild<LookOutButton*>(QStringLiteral("LookOutButton8"));
    restart->setEnabled(false);
    restart->setToolTip(QStringLiteral("Nem elérhető: a Firebird szervert ez a program nem indítja újra; a "
                                       "szerver szolgáltatását a gépén, a szolgáltatások kezelőjében lehet "
                                       "újraindítani."));
    JvLookOut1->setActiveGroup(karbantartas);
}

QWidget* TformDorvak100::addPage(int index, const QString& name)
{
    QWidget* page = Notebook1->widget(index);
    page->setObjectName(name);
    return page;
}

void TformDorvak100::FormCreate()
{
    lbelVerzio->setText(QStringLiteral("verzió 1.6.5"));
    app::guarded([this] { bConnection = dm().ADOConnection(); });
    showPlaces(*this, bConnection);
}

void TformDorvak100::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shown || event->spontaneous())
        return;
    m_shown = true;
    FormShow();
}

void TformDorvak100::FormShow()
{
    app::guarded([this] {
        showPage(pgStatisztika);
        // The window lives for this showing only, whatever happens while it is up.
        struct LicenceScope
        {
            ~LicenceScope()
            {
                delete formLicence;
                formLicence = nullptr;
            }
        } scope;
        formLicence = new TformLicence(this);
        formLicence->exec();
        if (!formLicence->bAgree && !app::terminationRequested())
            app::requestTermination();
    });
}

void TformDorvak100::closeEvent(QCloseEvent* event)
{
    // Disconnecting under a running operation would pull the connections from under it.
    if (isBusy()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TformDorvak100::FormClose()
{
    if (bConnection)
        app::guarded([] { dm().ADODisconnection(); });
}

// ---- Pages and operations -------------------------------------------------------------

void TformDorvak100::showPage(int index)
{
    Notebook1->setCurrentIndex(index);
}

int TformDorvak100::currentPage() const
{
    return Notebook1->currentIndex();
}

void TformDorvak100::runOperation(const std::function<void()>& operation)
{
    app::guarded([&] {
        BusyScope busy(m_operationControls, m_busyDepth);
        operation();
    });
}

void TformDorvak100::runStoppable(QPushButton* stop, const std::function<void()>& operation)
{
    StopScope stoppable(stop, m_stopDepth);
    runOperation(operation);
}

void TformDorvak100::requestStop()
{
    if (isStoppable())
        os::StopRequest::request();
}

void TformDorvak100::BackupAndRestore()
{
    // Its backups stop with the page's button; the button rests while the server restores.
    StopScope stoppable(btnMegszakitas1, m_stopDepth);
    maintenance::DatabaseState state;
    // The operation's own error box comes first; the reconnection follows what it left.
    app::guarded([&] { maintenance::BackupAndRestore(dm(), state); });
    reconnectAfter(*this, state);
}
void TformDorvak100::Szetvalasztas()
{
    maintenance::DatabaseState state;
    // The operation's own error box comes first; the reconnection follows what it left.
    app::guarded([&] { maintenance::Szetvalasztas(dm(), *m_memo1Port, state); });
    reconnectAfter(*this, state);
}
void TformDorvak100::Partnertisztitas()
{
    loading::Partnertisztitas(dm(), *m_memo1Port);
}
void TformDorvak100::LoadTarifa(bool unattended)
{
    m_lastTarifaRun = {};
    // The script is read whole before anything is shown: a missing file runs nothing.
    const QStringList lines = loading::readTarifaScript(loading::tarifaScriptPath(dm().programFolder()));
    ProcessCounterScope counter(this);
    // Every line lets events through; the counter itself is redrawn at most every 15 ms (and
    // for the last line), since painting it 20,000 times would cost more than the lines.
    QElapsedTimer sinceShown;
    sinceShown.start();
    loading::TarifaBatching batching;
    if (unattended)
        batching.blockLines = loading::kTarifaUnattendedBlockLines;
    // In the window Esc stops the run before its next line; the scheduler's run ends by signals.
    batching.stoppable = !unattended;
    StopScope stoppable(nullptr, m_stopDepth);
    // A line waiting for a row another user holds lets events through every second.
    m_lastTarifaRun = loading::runTarifaLines(
        dm().adoqTemp, lines,
        [&](int n, int i) {
            if (i == n - 1 || sinceShown.elapsed() >= 15) {
                counter.setText(QStringLiteral("%1/%2").arg(n).arg(i));
                sinceShown.restart();
            } else {
                ui::letEventsThrough();
            }
        },
        batching, [] { ui::letEventsThrough(); });
}

namespace {

/// A memo's lines exactly as it holds them; an empty memo has no lines.
QStringList memoLines(QPlainTextEdit* memo)
{
    if (memo->document()->isEmpty())
        return {};
    return ui::QtMemo(memo).lines();
}

/// Gathers what an operation writes and gives it to the memo in one piece when it has ended:
/// 100,000 lines set at once take a fraction of a second, appended one by one ten seconds.
class BatchedMemo final : public ui::Memo
{
public:
    explicit BatchedMemo(QPlainTextEdit* edit) : m_edit(edit) {}
    // What an operation put back before it failed (the memo's former lines) still arrives.
    ~BatchedMemo() override { flush(); }
    BatchedMemo(const BatchedMemo&) = delete;
    BatchedMemo& operator=(const BatchedMemo&) = delete;
    void clear() override
    {
        m_cleared = true;
        m_pending.clear();
    }
    void append(const QString& line) override { m_pending << line; }
    /// What the memo holds once the lines gathered so far are in it: read back from the
    /// widget, so a caller sees what its document made of them.
    QStringList lines() const override
    {
        flush();
        return memoLines(m_edit);
    }
    /// Puts what was gathered into the memo; nothing changes when nothing was written.
    void flush() const
    {
        if (m_cleared)
            m_edit->setPlainText(m_pending.join(QLatin1Char('\n')));
        else if (!m_pending.isEmpty())
            m_edit->appendPlainText(m_pending.join(QLatin1Char('\n')));
        m_cleared = false;
        m_pending.clear();
    }

private:
    QPlainTextEdit* m_edit;
    mutable QStringList m_pending;
    mutable bool m_cleared = false;
};

} // namespace

void TformDorvak100::StatisticsReport()
{
    StopScope stoppable(nullptr, m_stopDepth); // Esc, between two counts
    ui::QtMemo memo(memoStatistics);
    // A count of a table of millions of rows takes seconds: each call runs on a worker while
    // the window stays live, and its line shows as soon as it has ended.
    tools::StatisticsReport(dm(), memo, [](const std::function<void()>& call) {
        ui::runLive([&](const ui::LinePoster&) { call(); }, {});
    });
}
void TformDorvak100::Firebird30()
{
#ifdef Q_OS_WIN
    os::systemShell().setOwnerWindow(quintptr(winId())); // the browser's owner
#endif
    StopScope stoppable(btnMegszakitas1, m_stopDepth);
    maintenance::DatabaseState state;
    bool converted = false;
    app::guarded([&] { converted = maintenance::Firebird30(dm(), state); });
    // A finished conversion leaves a new server behind, and the operator is told to start the
    // program again; one that stopped or failed with the databases in place reconnects.
    if (!converted)
        reconnectAfter(*this, state);
}
void TformDorvak100::LoadKDService()
{
    const tools::KdServiceSettings settings = tools::readKdServiceSettings(KdIni(dm().iniPath()));
    for (size_t i = 0; i < settings.switches.size(); ++i)
        chlbService->item(int(i))->setCheckState(settings.switches[i] ? Qt::Checked : Qt::Unchecked);
    lbedRunhour->setText(settings.runhour);
    lbedRunminute->setText(settings.runminute);
    lbedKeresoport->setText(settings.serviceport);
    lbedMaxpagenumber->setText(settings.ocrmaxpagenumber);

    // The list is read whole before the combo changes, so a failing query leaves it as it was.
    const QStringList modules = tools::serviceLogModules(dm().fdqrArchiveTemp);
    {
        // Filling the list is no choice of the operator's: a filter set earlier stays in force.
        const QSignalBlocker quiet(cmbxModule);
        cmbxModule->clear();
        cmbxModule->clearEditText();
        cmbxModule->addItem(tools::allModulesItem());
        cmbxModule->addItems(modules);
        cmbxModule->setCurrentIndex(0);
    }
    // An open log is not read again.
    if (!dm().fdqrSLOG.isOpen())
        dm().fdqrSLOG.open();
}

void TformDorvak100::ReopenNaplo()
{
    dm().adoqLOGT.close();
    dm().adoqLOGT.open();
}

void TformDorvak100::RegisterXmlValidator()
{
#ifdef Q_OS_WIN
    os::systemShell().setOwnerWindow(quintptr(winId())); // the command prompt's owner
#endif
    tools::RegisterXmlValidator();
}
void TformDorvak100::PostaPontLoad()
{
    BatchedMemo memo(memoPostapont);
    loading::XMLToPosta(dm(), memo, [this] { showPage(pgPostaPont); });
    memo.flush();
}

void TformDorvak100::ReopenUpdate()
{
    // An update table that is missing or unreachable leaves the list empty, without a word.
    try {
        dm().adoqUPDF.close();
        dm().adoqUPDF.open();
    } catch (const std::exception&) {
    }
}

// ---- Navigation -----------------------------------------------------------------------

void TformDorvak100::LookOutButton1Click()
{
    runOperation([this] {
        showPage(pgStatisztika);
        StatisticsReport();
    });
}

void TformDorvak100::LookOutButton2Click()
{
    runOperation([this] {
        showPage(pgBackup);
        if (refuseInMsSqlMode(dm()))
            return;
        BackupAndRestore();
    });
}

void TformDorvak100::LookOutButton3Click()
{
    close();
}

void TformDorvak100::LookOutButton4Click()
{
    runOperation([this] { showPage(pgBackup); });
}

void TformDorvak100::LookOutButton5Click()
{
    runOperation([this] { showPage(pgBackup); });
}

void TformDorvak100::LookOutButton6Click()
{
    runStoppable(btnMegszakitas1, [this] {
        showPage(pgBackup);
        if (refuseInMsSqlMode(dm()))
            return;
        Szetvalasztas();
    });
}

void TformDorvak100::LookOutButton7Click()
{
    runOperation([this] {
        LoadTarifa();
        // A broken line or a lost connection is no clean run: the summary says so, and names
        // the first lines that failed.
        // A stopped run did not run through: its summary alone says how far it came.
        QString text =
            m_lastTarifaRun.stop == loading::TarifaRun::Stop::ByUser
                ? loading::tarifaSummary(m_lastTarifaRun)
                : QStringLiteral("A tarifa betöltés lefutott\n") + loading::tarifaSummary(m_lastTarifaRun);
        const QString failed = loading::tarifaFailedLineNumbers(m_lastTarifaRun);
        if (!failed.isEmpty())
            text += QStringLiteral("\n") + failed;
        ui::dialogs().message(text);
    });
}

void TformDorvak100::LookOutButton8Click() {}

void TformDorvak100::LookOutButton9Click()
{
    runOperation([this] { Partnertisztitas(); });
}

void TformDorvak100::LookOutButton10Click()
{
    runOperation([this] { RegisterXmlValidator(); });
}

void TformDorvak100::LookOutButton11Click()
{
    runOperation([this] {
        ReopenUpdate();
        showPage(pgUpdate);
    });
}

void TformDorvak100::LookOutButton12Click()
{
    runOperation([this] {
        showPage(pgNaplo);
        ReopenNaplo();
    });
}

void TformDorvak100::LookOutButton13Click()
{
    runOperation([this] {
        showPage(pgKDService);
        LoadKDService();
    });
}

void TformDorvak100::LookOutButton14Click()
{
    runOperation([this] { PostaPontLoad(); });
}

void TformDorvak100::LookOutButton15Click()
{
    runOperation([this] {
        showPage(pgBackup);
        if (refuseInMsSqlMode(dm()))
            return;
        Firebird30();
    });
}

void TformDorvak100::LookOutButton16Click()
{
    runOperation([this] { showPage(pgSzerviz); });
}

void TformDorvak100::LookOutButton17Click()
{
    runOperation([this] { showPage(pgAthelyezes); });
}

// ---- Page buttons (their operations come with their pages) ------------------------------

void TformDorvak100::Button6Click()
{
    runOperation([this] { tools::SaveStatistics(dm(), memoLines(memoStatistics)); });
}

void TformDorvak100::Button5Click()
{
    runStoppable(btnMegszakitas1, [this] {
        if (refuseInMsSqlMode(dm()))
            return;
        QString name = editDatabasename->text();
        maintenance::DatabaseState state;
        app::guarded([&] { maintenance::backupFromPage(dm(), name, state); });
        editDatabasename->setText(name);
        reconnectAfter(*this, state);
    });
}

void TformDorvak100::Button4Click()
{
    runStoppable(btnMegszakitas1, [this] {
        if (refuseInMsSqlMode(dm()))
            return;
        maintenance::restoreFromPage(dm(), editDatabasename->text());
    });
}

void TformDorvak100::SpeedButton6Click()
{
    // opdgUpdate: any file, no filter. The list then shows the table as the upload left it, also
    // after a failure (the first upload may have made the table before it failed).
    runOperation([this] {
        const std::optional<QString> file = ui::dialogs().openFile(QString(), QString());
        if (!file)
            return;
        try {
            updates::UpdateFile(dm(), *file);
        } catch (...) {
            ReopenUpdate();
            throw;
        }
        ReopenUpdate();
    });
}

void TformDorvak100::SpeedButton11Click()
{
    // The list shows what the rollback left: the rows it removed would otherwise stay listed.
    runOperation([this] {
        bool rolledBack = false;
        try {
            rolledBack = updates::RollbackUpdates(dm());
        } catch (...) {
            ReopenUpdate();
            throw;
        }
        if (rolledBack)
            ReopenUpdate();
    });
}

void TformDorvak100::BitBtn16Click()
{
    runOperation([this] {
        showPage(pgKDService);
        tools::KdServiceSettings settings;
        for (size_t i = 0; i < settings.switches.size(); ++i)
            settings.switches[i] = chlbService->item(int(i))->checkState() == Qt::Checked;
        settings.ocrmaxpagenumber = lbedMaxpagenumber->text();
        settings.serviceport = lbedKeresoport->text();
        settings.runhour = lbedRunhour->text();
        settings.runminute = lbedRunminute->text();
        KdIni ini(dm().iniPath());
        tools::writeKdServiceSettings(ini, settings);
        ui::dialogs().information(QStringLiteral("A beállítások mentése megtörtént!"));
    });
}

void TformDorvak100::cmbxModuleChange()
{
    // Not an operation: the combo keeps its focus while the operator types (only a long fetch
    // below disables the controls, while it runs).
    app::guarded([this] {
        // An item counts as chosen only when the text is exactly its text; anything else
        // typed is no module.
        const QString text = cmbxModule->currentText();
        m_moduleFilterText = text;
        const int chosen = cmbxModule->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (chosen <= 0)
            tools::clearServiceLogFilter(dm().fdqrSLOG);
        else
            tools::filterServiceLog(dm().fdqrSLOG, text);
        // Rows come as the grid needs them, and few of those fetched so far may match: fetch on
        // until a screenful does or the rows run out, then show them anew from the first.
        db::Query& log = dm().fdqrSLOG;
        const int screenful = DBSelGrid5->viewport()->height() / DBSelGrid5->defaultRowHeight() + 1;
        if (tools::needsMoreRows(log, screenful)) {
            // The matching rows may lie a million rows on (about three seconds of fetching):
            // fetched on a worker with the window live, the controls disabled and the grid let
            // go of the log meanwhile, so nothing here touches it while the worker reads.
            const QPointer<QWidget> focus = QApplication::focusWidget();
            DBSelGrid5->setDataset(nullptr);
            struct Rebind
            {
                TDBSelGrid* grid;
                db::Query& log;
                ~Rebind() { grid->setDataset(&log); }
            } rebind{DBSelGrid5, log};
            {
                BusyScope busy(m_operationControls, m_busyDepth);
                ui::runLive([&](const ui::LinePoster&) { tools::fetchVisibleRows(log, screenful); }, {});
            }
            if (focus)
                focus->setFocus();
        }
        DBSelGrid5->datasetChanged();
    });
}

void TformDorvak100::Button3Click()
{
    runOperation([this] { loading::SavePostaPont(memoLines(memoPostapont)); });
}

void TformDorvak100::BitBtn14Click()
{
    runOperation(
        [this] { maintenance::szervizVegrehajt(dm(), chklSzerviz->item(0)->checkState() == Qt::Checked); });
}

void TformDorvak100::BitBtn15Click()
{
    runStoppable(btnMegszakitas2, [this] {
        if (refuseInMsSqlMode(dm()))
            return;
        maintenance::DatabaseState state;
        // The operation's own box comes first; the program's connections follow what it left.
        app::guarded([&] {
            maintenance::Athelyezes(dm(), database->text(), archive_database->text(), state,
                                    [this](const QString& text) { lbelAllapot->setText(text); });
        });
        reconnectAfter(*this, state);
    });
}
