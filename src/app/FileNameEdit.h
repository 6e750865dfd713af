#pragma once

#include <QLineEdit>

class QAction;

/// A line edit for a file name with a browse button at its end; the browse dialog goes
/// through the dialogs port with the edit's filter.
class FileNameEdit final : public QLineEdit
{
    Q_OBJECT

public:
    explicit FileNameEdit(QWidget* parent = nullptr);

    /// The browse dialog's filter in "caption|pattern|caption|pattern" form; empty for all files.
    void setFilter(const QString& filter) { m_filter = filter; }
    const QString& filter() const { return m_filter; }
    QAction* browseAction() const { return m_browse; }

    /// Asks for a file (starting in the current name's folder) and takes the one chosen.
    void browse();

private:
    QString m_filter;
    QAction* m_browse;
};
