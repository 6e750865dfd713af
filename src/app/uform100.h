#pragma once

#include "loading/TarifaLoading.h"
#include "platform/os/StopRequest.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace ui {
class QtMemo;
class QtProgressDisplay;
} // namespace ui

class FileNameEdit;
class LookOutBar;
class LookOutButton;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class TDBSelGrid;

/// The main window: header, database panel, navigation bar and the page area.
class TformDorvak100 final : public QMainWindow
{
    Q_OBJECT

public:
    /// Pages of Notebook1 by the index the handlers switch them with; 2 is not used.
    enum PageIndex : int {
        pgStatisztika = 0,
        pgBackup = 1,
        pgUnused = 2,
        pgUpdate = 3,
        pgNaplo = 4,
        pgKDService = 5,
        pgPostaPont = 6,
        pgSzerviz = 7,
        pgAthelyezes = 8,
    };

    /// Builds the window and runs FormCreate; needs the data module `dmDorvak`.
    explicit TformDorvak100(QWidget* parent = nullptr);
    ~TformDorvak100() override;

    /// The connection routine's result as FormCreate got it, or as the reconnection after an
    /// operation that closed every connection got it.
    bool bConnection = false;

    /// Makes a page of Notebook1 the visible one.
    void showPage(int index);
    /// The index of the visible page.
    int currentPage() const;
    /// True while an operation runs (its controls are disabled then).
    bool isBusy() const { return m_busyDepth > 0; }
    /// True while a job runs that a stop (its page's button, Esc) can end.
    bool isStoppable() const { return m_stopDepth > 0 && os::StopRequest::stoppable(); }

    // Operations that the navigation starts.
    /// The full rebuild of the main and archive databases.
    void BackupAndRestore();
    /// Separation of the attachment tables into a new archive database.
    void Szetvalasztas();
    /// Cleanup of partners without a street address.
    void Partnertisztitas();
    /// Loads the postal tariffs from tarifa.sql (also the command line's run).
    /// The tariff load; `unattended` for the scheduler's run, which sends its row changes in
    /// blocks (nothing stops it between lines).
    void LoadTarifa(bool unattended = false);
    /// What the last tariff load did (lines run, lines that failed).
    const loading::TarifaRun& lastTarifaRun() const { return m_lastTarifaRun; }

    // Navigation handlers.
    void LookOutButton1Click();
    void LookOutButton2Click();
    void LookOutButton3Click();
    void LookOutButton4Click();
    void LookOutButton5Click();
    void LookOutButton6Click();
    void LookOutButton7Click();
    void LookOutButton8Click();
    void LookOutButton9Click();
    void LookOutButton10Click();
    void LookOutButton11Click();
    void LookOutButton12Click();
    void LookOutButton13Click();
    void LookOutButton14Click();
    void LookOutButton15Click();
    void LookOutButton16Click();
    void LookOutButton17Click();

    // Page handlers.
    void Button6Click();
    void Button5Click();
    void Button4Click();
    void SpeedButton6Click();
    void SpeedButton11Click();
    void BitBtn16Click();
    void cmbxModuleChange();
    void Button3Click();
    void BitBtn14Click();
    void BitBtn15Click();

    // Header.
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lbelVerzio = nullptr;
    QFrame* Panel2 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lbelServer = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lbelDatabaseplace = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* lbelArchive_Databaseplace = nullptr;

    LookOutBar* JvLookOut1 = nullptr;
    QStackedWidget* Notebook1 = nullptr;

    // Page "Statisztika".
    QPlainTextEdit* memoStatistics = nullptr;
    QPushButton* Button6 = nullptr;
    // Page "Backup".
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label8 = nullptr;
    FileNameEdit* editDatabasename = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button4 = nullptr;
    // Under Memo1 while a backup or restore runs: how far it has come.
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lbelProgress1 = nullptr;
    // Page "Update".
    QPushButton* SpeedButton11 = nullptr;
    QPushButton* SpeedButton6 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    TDBSelGrid* DBSelGrid4 = nullptr;
    // Page "Naplo".
    TDBSelGrid* DBSelGrid2 = nullptr;
    // Page "KDService".
    QPushButton* BitBtn10 = nullptr;
    QPushButton* BitBtn11 = nullptr;
    QPushButton* BitBtn12 = nullptr;
    QPushButton* BitBtn13 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QLabel* Label15 = nullptr;
    QListWidget* chlbService = nullptr;
    QLineEdit* lbedRunhour = nullptr;
    QLineEdit* lbedRunminute = nullptr;
    QLineEdit* lbedKeresoport = nullptr;
    QLineEdit* lbedMaxpagenumber = nullptr;
    QPushButton* BitBtn16 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QComboBox* cmbxModule = nullptr;
    TDBSelGrid* DBSelGrid5 = nullptr;
    // Page "PostaPont".
    QFrame* Panel3 = nullptr;
    QPushButton* Button3 = nullptr;
    QPlainTextEdit* memoPostapont = nullptr;
    // Page "Szerviz".
    QListWidget* chklSzerviz = nullptr;
    QPushButton* BitBtn14 = nullptr;
    // Page "Athelyezes".
    QPlainTextEdit* Memo4 = nullptr;
    QLabel* Label13 = nullptr;
    FileNameEdit* database = nullptr;
    QLabel* Label14 = nullptr;
    FileNameEdit* archive_database = nullptr;
    QLabel* lbelAllapot = nullptr;
    QPushButton* BitBtn15 = nullptr;
    QPlainTextEdit* memoAthelyezes = nullptr;
    // Under memoAthelyezes while the relocation's backup or restore runs.
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* lbelProgress2 = nullptr;
    // "Megszakítás" beside each page's progress bar: enabled only while a job of that page runs.
    QPushButton* btnMegszakitas1 = nullptr;
    QPushButton* btnMegszakitas2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();

    void StatisticsReport();
    void Firebird30();
    void LoadKDService();
    void ReopenNaplo();
    void RegisterXmlValidator();
    void PostaPontLoad();
    void ReopenUpdate();

    /// Runs one operation through the general error box with the operation controls disabled.
    void runOperation(const std::function<void()>& operation);
    /// runOperation for a job that the stop button `stop` (null: only Esc) can end.
    void runStoppable(QPushButton* stop, const std::function<void()>& operation);
    /// The stop buttons and Esc: asks the running job to stop.
    void requestStop();

    void buildHeader(QWidget* parent);
    void buildNavigation();
    QWidget* addPage(int index, const QString& name);
    void buildStatisztika();
    void buildBackup();
    void buildUpdate();
    void buildNaplo();
    void buildKDService();
    void buildPostaPont();
    void buildSzerviz();
    void buildAthelyezes();

    loading::TarifaRun m_lastTarifaRun;
    // The memos as the data module's operations write to them.
    std::unique_ptr<ui::QtMemo> m_memo1Port;
    std::unique_ptr<ui::QtMemo> m_memoAthelyezesPort;
    // The progress bars under them, likewise.
    std::unique_ptr<ui::QtProgressDisplay> m_progress1Port;
    std::unique_ptr<ui::QtProgressDisplay> m_progress2Port;
    QList<QWidget*> m_operationControls;
    int m_busyDepth = 0;
    int m_stopDepth = 0;
    bool m_shown = false;
    // The module text cmbxModuleChange last set the log's filter for.
    QString m_moduleFilterText;
};

/// The program-wide main window (empty until start-up creates it).
extern TformDorvak100* formDorvak100;
