#include "app/uform100.h"

#include "app/BusyScope.h"
#include "app/ErrorGuard.h"
#include "app/FileNameEdit.h"
#include "app/LookOutBar.h"
#include "app/Resources.h"
#include "app/Termination.h"
#include "app/uProcess.h"
#include "app/uformLicence.h"
#include "data/udmDorvak.h"
#include "loading/Partnertisztitas.h"
#include "loading/PostaPont.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Firebird30.h"
#include "maintenance/ServiceFunctions.h"
#include "platform/os/Shell.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/qt/QtMemo.h"
#include "platform/ui/qt/QtProgressDisplay.h"
#include "tools/Statistics.h"
#include "tools/XmlValidator.h"
#include "useful/uUseful.h"

#include <QAbstractButton>
#include <QAbstractItemView>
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
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

#include <stdexcept>

TformDorvak100* formDorvak100 = nullptr;

namespace {

const QString kEmpty = QStringLiteral("üres");

TdmDorvak& dm()
{
    if (!dmDorvak)
        throw std::logic_error("Az adatmodul nem jött létre");
    return *dmDorvak;
}

/// After an operation that closed every connection and left every database under its own
/// name, the connection routine runs again as at start-up (once: its boxes are start-up's), so
/// what is gated on the connections works without a restart; the header follows the result.
/// Where a database is left moved, nothing is opened, so no box about a missing file follows.
void reconnectAfter(TformDorvak100& w, const maintenance::DatabaseState& state)
{
    if (!state.reconnectable())
        return;
    bool connected = false;
    app::guarded([&] { connected = dm().ADOConnection(); });
    w.bConnection = connected;
    w.lbelDatabaseplace->setText(connected ? dm().databaseplace : kEmpty);
    w.lbelServer->setText(connected ? dm().servername : kEmpty);
    w.lbelArchive_Databaseplace->setText(connected ? dm().archive_databasePlace : kEmpty);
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

template <class W> W* named(W* w, const QString& name)
{
    w->setObjectName(name);
    return w;
}

QPushButton* button(const QString& name, const QString& caption, QWidget* parent)
{
    return named(new QPushButton(caption, parent), name);
}

QLabel* label(const QString& name, const QString& caption, QWidget* parent)
{
    return named(new QLabel(caption, parent), name);
}

QPlainTextEdit* memo(const QString& name, QWidget* parent)
{
    auto* m = named(new QPlainTextEdit(parent), name);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

/// The bar of a job's progress under a memo: hidden until a job runs.
QProgressBar* progressBar(const QString& name, QWidget* parent)
{
    auto* bar = named(new QProgressBar(parent), name);
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->hide();
    return bar;
}

QTableView* grid(const QString& name, QWidget* parent)
{
    auto* g = named(new QTableView(parent), name);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->verticalHeader()->setDefaultSectionSize(18);
    return g;
}

/// A check list box: items with their own check boxes, all unchecked.
QListWidget* checkList(const QString& name, const QStringList& items, QWidget* parent)
{
    auto* list = named(new QListWidget(parent), name);
    for (const QString& text : items) {
        auto* item = new QListWidgetItem(text, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

/// A line edit with its caption above it; the caption is named after the edit.
QLineEdit* labelledEdit(const QString& name, const QString& caption, QWidget* parent, QVBoxLayout* into)
{
    auto* l = label(name + QStringLiteral("Label"), caption, parent);
    auto* e = named(new QLineEdit(parent), name);
    l->setBuddy(e);
    into->addWidget(l);
    into->addWidget(e);
    return e;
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
        m_operationControls << b;
    for (QComboBox* c : Notebook1->findChildren<QComboBox*>())
        m_operationControls << c;
    for (QAbstractItemView* v : Notebook1->findChildren<QAbstractItemView*>())
        m_operationControls << v;
    for (FileNameEdit* e : Notebook1->findChildren<FileNameEdit*>())
        m_operationControls << e;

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
    // Nothing in the program restarts the server, so the button offers nothing.
    findChild<LookOutButton*>(QStringLiteral("LookOutButton8"))->setEnabled(false);
    JvLookOut1->setActiveGroup(karbantartas);
}

QWidget* TformDorvak100::addPage(int index, const QString& name)
{
    QWidget* page = Notebook1->widget(index);
    page->setObjectName(name);
    return page;
}

void TformDorvak100::buildStatisztika()
{
    QWidget* page = addPage(pgStatisztika, QStringLiteral("Statisztika"));
    memoStatistics = memo(QStringLiteral("memoStatistics"), page);
    memoStatistics->setFixedWidth(701);
    memoStatistics->setReadOnly(true);
    Button6 = button(QStringLiteral("Button6"), QStringLiteral("Statisztika mentése"), page);
    auto* side = new QVBoxLayout;
    side->addWidget(Button6);
    side->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(memoStatistics);
    layout->addLayout(side);
    layout->addStretch();
    connect(Button6, &QPushButton::clicked, this, &TformDorvak100::Button6Click);
}

void TformDorvak100::buildBackup()
{
    QWidget* page = addPage(pgBackup, QStringLiteral("Backup"));
    // The shared log of the maintenance operations; it starts with one empty line.
    Memo1 = memo(QStringLiteral("Memo1"), page);
    Memo1->setPlainText(QString());
    Label8 = label(QStringLiteral("Label8"), QStringLiteral("Fájlnév:"), page);
    editDatabasename = named(new FileNameEdit(page), QStringLiteral("editDatabasename"));
    editDatabasename->setFilter(QStringLiteral("gbk fájlok|*.gbk|Minden fájl|*.*"));
    Label8->setBuddy(editDatabasename);
    Button5 = button(QStringLiteral("Button5"), QStringLiteral("Mentés"), page);
    Button4 = button(QStringLiteral("Button4"), QStringLiteral("Visszatöltés"), page);
    auto* row = new QHBoxLayout;
    row->addWidget(Label8);
    row->addWidget(editDatabasename, 1);
    row->addWidget(Button5);
    row->addWidget(Button4);
    ProgressBar1 = progressBar(QStringLiteral("ProgressBar1"), page);
    lbelProgress1 = label(QStringLiteral("lbelProgress1"), QString(), page);
    lbelProgress1->hide();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 8);
    layout->addWidget(Memo1, 1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(lbelProgress1);
    layout->addLayout(row);
    connect(Button5, &QPushButton::clicked, this, &TformDorvak100::Button5Click);
    connect(Button4, &QPushButton::clicked, this, &TformDorvak100::Button4Click);
}

void TformDorvak100::buildUpdate()
{
    QWidget* page = addPage(pgUpdate, QStringLiteral("Update"));
    SpeedButton11 =
        button(QStringLiteral("SpeedButton11"), QStringLiteral("Szerver állományok visszaállítása"), page);
    SpeedButton6 =
        button(QStringLiteral("SpeedButton6"), QStringLiteral("Fájl feltöltése az adatbázisba"), page);
    GroupBox4 = named(new QGroupBox(QStringLiteral(" Állományok a  frissítés táblában "), page),
                      QStringLiteral("GroupBox4"));
    DBSelGrid4 = grid(QStringLiteral("DBSelGrid4"), GroupBox4);
    auto* frame = new QVBoxLayout(GroupBox4);
    frame->addWidget(DBSelGrid4);
    auto* row = new QHBoxLayout;
    row->addWidget(SpeedButton11);
    row->addWidget(SpeedButton6);
    row->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(row);
    layout->addWidget(GroupBox4, 1);
    connect(SpeedButton6, &QPushButton::clicked, this, &TformDorvak100::SpeedButton6Click);
    connect(SpeedButton11, &QPushButton::clicked, this, &TformDorvak100::SpeedButton11Click);
}

void TformDorvak100::buildNaplo()
{
    QWidget* page = addPage(pgNaplo, QStringLiteral("Naplo"));
    DBSelGrid2 = grid(QStringLiteral("DBSelGrid2"), page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBSelGrid2);
}

void TformDorvak100::buildKDService()
{
    QWidget* page = addPage(pgKDService, QStringLiteral("KDService"));
    auto* top = named(new QFrame(page), QStringLiteral("kdServiceButtons"));
    BitBtn10 = button(QStringLiteral("BitBtn10"), QStringLiteral("Szolgáltatás telepítése"), top);
    BitBtn11 = button(QStringLiteral("BitBtn11"), QStringLiteral("Szolgáltatás eltávolítása"), top);
    BitBtn12 = button(QStringLiteral("BitBtn12"), QStringLiteral("Szolgáltatás leállítás"), top);
    BitBtn13 = button(QStringLiteral("BitBtn13"), QStringLiteral("Szolgáltatás elindítás"), top);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* b : {BitBtn10, BitBtn11, BitBtn12, BitBtn13})
        topRow->addWidget(b);
    topRow->addStretch();

    GroupBox5 = named(new QGroupBox(QStringLiteral("Beállítások"), page), QStringLiteral("GroupBox5"));
    auto* settings = new QVBoxLayout(GroupBox5);
    Label15 = label(QStringLiteral("Label15"), QStringLiteral("Bekapcsolt szolgáltatások:"), GroupBox5);
    chlbService = checkList(QStringLiteral("chlbService"),
                            {QStringLiteral("EKI letöltés"), QStringLiteral("Webes küldeménykereső"),
                             QStringLiteral("Mellékletek szöveggé alakítása"),
                             QStringLiteral("Mellékletek csatolása vonalkód alapján"),
                             QStringLiteral("API kiszolgáló"), QStringLiteral("Naplózás bekapcsolása")},
                            GroupBox5);
    chlbService->setFixedHeight(6 * 20 + 6);
    Label15->setBuddy(chlbService);
    settings->addWidget(Label15);
    settings->addWidget(chlbService);
    lbedRunhour =
        labelledEdit(QStringLiteral("lbedRunhour"), QStringLiteral("EKI letöltés óra:"), GroupBox5, settings);
    lbedRunminute = labelledEdit(QStringLiteral("lbedRunminute"), QStringLiteral("EKI letöltés perc:"),
                                 GroupBox5, settings);
    lbedKeresoport = labelledEdit(QStringLiteral("lbedKeresoport"), QStringLiteral("Webes kereső port:"),
                                  GroupBox5, settings);
    lbedMaxpagenumber =
        labelledEdit(QStringLiteral("lbedMaxpagenumber"),
                     QStringLiteral("Maximális feldongozandó oldalszám:"), GroupBox5, settings);
    BitBtn16 = button(QStringLiteral("BitBtn16"), QStringLiteral("Beállítások mentése"), GroupBox5);
    settings->addSpacing(6);
    settings->addWidget(BitBtn16);
    settings->addStretch();
    GroupBox5->setFixedWidth(300);

    GroupBox6 = named(new QGroupBox(QStringLiteral("Napló"), page), QStringLiteral("GroupBox6"));
    cmbxModule = named(new QComboBox(GroupBox6), QStringLiteral("cmbxModule"));
    cmbxModule->setEditable(true);
    cmbxModule->setMinimumWidth(240);
    DBSelGrid5 = grid(QStringLiteral("DBSelGrid5"), GroupBox6);
    auto* log = new QVBoxLayout(GroupBox6);
    log->addWidget(cmbxModule, 0, Qt::AlignLeft);
    log->addWidget(DBSelGrid5, 1);

    auto* groups = new QHBoxLayout;
    groups->addWidget(GroupBox5);
    groups->addWidget(GroupBox6, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(top);
    layout->addLayout(groups, 1);
    connect(BitBtn16, &QPushButton::clicked, this, &TformDorvak100::BitBtn16Click);
    connect(cmbxModule, &QComboBox::currentTextChanged, this, &TformDorvak100::cmbxModuleChange);
}

void TformDorvak100::buildPostaPont()
{
    QWidget* page = addPage(pgPostaPont, QStringLiteral("PostaPont"));
    Panel3 = named(new QFrame(page), QStringLiteral("Panel3"));
    Button3 = button(QStringLiteral("Button3"), QStringLiteral("Mentés"), Panel3);
    auto* top = new QHBoxLayout(Panel3);
    top->setContentsMargins(8, 6, 8, 6);
    top->addWidget(Button3);
    top->addStretch();
    memoPostapont = memo(QStringLiteral("memoPostapont"), page);
    memoPostapont->setPlainText(QStringLiteral("memoPostapont"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel3);
    layout->addWidget(memoPostapont, 1);
    connect(Button3, &QPushButton::clicked, this, &TformDorvak100::Button3Click);
}

void TformDorvak100::buildSzerviz()
{
    QWidget* page = addPage(pgSzerviz, QStringLiteral("Szerviz"));
    chklSzerviz = checkList(QStringLiteral("chklSzerviz"), maintenance::szervizFunctions(), page);
    chklSzerviz->setFixedWidth(260);
    BitBtn14 = button(QStringLiteral("BitBtn14"), QStringLiteral("Végrehajt"), page);
    auto* side = new QVBoxLayout;
    side->addWidget(BitBtn14);
    side->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(chklSzerviz);
    layout->addLayout(side);
    layout->addStretch();
    connect(BitBtn14, &QPushButton::clicked, this, &TformDorvak100::BitBtn14Click);
}

void TformDorvak100::buildAthelyezes()
{
    QWidget* page = addPage(pgAthelyezes, QStringLiteral("Athelyezes"));
    Memo4 = memo(QStringLiteral("Memo4"), page);
    Memo4->setPlainText(
        QStringList{QStringLiteral("A funkció segítségével az aktív adatbázisból áthelyezhetőek a "),
                    QStringLiteral("mellékletek a melléklet adatbázisba. Az áthelyezés után az "),
                    QStringLiteral("áthelyezett táblák törlésre kerülnek az aktív adatbázisból. "),
                    QStringLiteral("Végezetül egy mentés-visszatöltéssel az aktív adatbázis mérete "),
                    QStringLiteral("csökkentésre kerül.")}
            .join(QLatin1Char('\n')));
    Memo4->setReadOnly(true);
    Memo4->setEnabled(false);
    Memo4->setProperty("description", true);
    Memo4->setFixedHeight(90);
    Memo4->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Label13 = label(QStringLiteral("Label13"), QStringLiteral("Aktív adatbázis:"), page);
    database = named(new FileNameEdit(page), QStringLiteral("database"));
    Label13->setBuddy(database);
    Label14 = label(QStringLiteral("Label14"), QStringLiteral("Melléklet adatbázis:"), page);
    archive_database = named(new FileNameEdit(page), QStringLiteral("archive_database"));
    Label14->setBuddy(archive_database);
    lbelAllapot = label(QStringLiteral("lbelAllapot"), QStringLiteral("Állapot"), page);
    BitBtn15 = button(QStringLiteral("BitBtn15"), QStringLiteral("Mellékletek áthelyezése"), page);
    memoAthelyezes = memo(QStringLiteral("memoAthelyezes"), page);
    ProgressBar2 = progressBar(QStringLiteral("ProgressBar2"), page);
    lbelProgress2 = label(QStringLiteral("lbelProgress2"), QString(), page);
    lbelProgress2->hide();

    auto* fields = new QGridLayout;
    fields->addWidget(Label13, 0, 0);
    fields->addWidget(database, 0, 1);
    fields->addWidget(Label14, 1, 0);
    fields->addWidget(archive_database, 1, 1);
    fields->setColumnStretch(1, 1);
    auto* action = new QHBoxLayout;
    action->addWidget(BitBtn15);
    action->addWidget(lbelAllapot, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Memo4);
    layout->addLayout(fields);
    layout->addLayout(action);
    layout->addWidget(memoAthelyezes, 1);
    layout->addWidget(ProgressBar2);
    layout->addWidget(lbelProgress2);
    connect(BitBtn15, &QPushButton::clicked, this, &TformDorvak100::BitBtn15Click);
}

// ---- Window events --------------------------------------------------------------------

void TformDorvak100::FormCreate()
{
    lbelVerzio->setText(QStringLiteral("verzió 1.6.5"));
    app::guarded([this] { bConnection = dm().ADOConnection(); });
    if (!bConnection)
        return;
    lbelDatabaseplace->setText(dm().databaseplace);
    lbelServer->setText(dm().servername);
    lbelArchive_Databaseplace->setText(dm().archive_databasePlace);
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

void TformDorvak100::BackupAndRestore()
{
    maintenance::DatabaseState state;
    // The operation's own error box comes first; the reconnection follows what it left.
    app::guarded([&] { maintenance::BackupAndRestore(dm(), state); });
    reconnectAfter(*this, state);
}
void TformDorvak100::Szetvalasztas() {}
void TformDorvak100::Partnertisztitas()
{
    loading::Partnertisztitas(dm(), *m_memo1Port);
}
void TformDorvak100::LoadTarifa()
{
    m_lastTarifaRun = {};
    // The script is read whole before anything is shown: a missing file runs nothing.
    const QStringList lines = loading::readTarifaScript(loading::tarifaScriptPath(dm().programFolder()));
    ProcessCounterScope counter(this);
    // Every line lets events through; the counter itself is redrawn at most every 15 ms (and
    // for the last line), since painting it 20,000 times would cost more than the lines.
    QElapsedTimer sinceShown;
    sinceShown.start();
    // A line waiting for a row another user holds lets events through every second.
    m_lastTarifaRun = loading::runTarifaLines(
        dm().adoqTemp, lines,
        [&](int n, int i) {
            if (i == n - 1 || sinceShown.elapsed() >= 15) {
                counter.setText(QStringLiteral("%1/%2").arg(n).arg(i));
                sinceShown.restart();
            } else {
                QCoreApplication::processEvents();
            }
        },
        {}, [] { QCoreApplication::processEvents(); });
}

namespace {

/// A memo's lines exactly as it holds them: unlike toPlainText(), a no-break space or a line
/// separator inside a line is kept. An empty memo has no lines.
QStringList memoLines(const QPlainTextEdit* memo)
{
    const QString raw = memo->document()->toRawText();
    if (raw.isEmpty())
        return {};
    return raw.split(QChar::ParagraphSeparator);
}

/// Gathers what an operation writes and gives it to the memo in one piece when it has ended:
/// 100,000 lines set at once take a fraction of a second, appended one by one ten seconds.
class BatchedMemo final : public ui::Memo
{
public:
    explicit BatchedMemo(QPlainTextEdit* edit) : m_edit(edit) {}
    void clear() override
    {
        m_cleared = true;
        m_pending.clear();
    }
    void append(const QString& line) override { m_pending << line; }
    QStringList lines() const override { return m_cleared ? m_pending : memoLines(m_edit) + m_pending; }
    /// Puts what was gathered into the memo; nothing changes when nothing was written.
    void flush()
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
    QStringList m_pending;
    bool m_cleared = false;
};

} // namespace

void TformDorvak100::StatisticsReport()
{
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
    maintenance::DatabaseState state;
    bool converted = false;
    app::guarded([&] { converted = maintenance::Firebird30(dm(), state); });
    // A finished conversion leaves a new server behind, and the operator is told to start the
    // program again; one that stopped or failed with the databases in place reconnects.
    if (!converted)
        reconnectAfter(*this, state);
}
void TformDorvak100::LoadKDService() {}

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
    runOperation([this] {
        showPage(pgBackup);
        Szetvalasztas();
    });
}

void TformDorvak100::LookOutButton7Click()
{
    runOperation([this] {
        LoadTarifa();
        // A broken line or a lost connection is no clean run: the summary says so.
        ui::dialogs().message(QStringLiteral("A tarifa betöltés lefutott\n") +
                              loading::tarifaSummary(m_lastTarifaRun));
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
    runOperation([this] {
        QString name = editDatabasename->text();
        maintenance::DatabaseState state;
        app::guarded([&] { maintenance::backupFromPage(dm(), name, state); });
        editDatabasename->setText(name);
        reconnectAfter(*this, state);
    });
}

void TformDorvak100::Button4Click()
{
    runOperation([this] { maintenance::restoreFromPage(dm(), editDatabasename->text()); });
}

void TformDorvak100::SpeedButton6Click()
{
    runOperation([] {});
}

void TformDorvak100::SpeedButton11Click()
{
    runOperation([] {});
}

void TformDorvak100::BitBtn16Click()
{
    runOperation([] {});
}

void TformDorvak100::cmbxModuleChange()
{
    app::guarded([] {});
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
    runOperation([] {});
}
