#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

/// The maker named in the warning's disclaimer.
inline constexpr const char* kMakerCompany = "Ferdeház Informatikai Bt.";

/// The terms-of-use warning that must be accepted before the main window can be used.
class TformLicence final : public QDialog
{
    Q_OBJECT

public:
    explicit TformLicence(QWidget* parent = nullptr);

    /// True while the acknowledgement box is ticked.
    bool bAgree = false;

    /// The seven lines of the warning text.
    static QStringList warningLines();

    /// The box was clicked: the flag and "Tovább" follow it.
    void chbxAgreeClick();
    /// "Tovább": closes the window.
    void btnTovabbClick();
    /// "Mégsem": the window closes and the program is asked to end, ticked or not.
    void btnMegsemClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();

    QPlainTextEdit* m_memo1 = nullptr;
    QCheckBox* m_chbxAgree = nullptr;
    QPushButton* m_btnTovabb = nullptr;
    QPushButton* m_btnMegsem = nullptr;
};

/// The warning window while it is shown; empty otherwise.
extern TformLicence* formLicence;
