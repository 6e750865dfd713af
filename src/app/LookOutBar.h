#pragma once

#include <QToolButton>
#include <QWidget>

#include <vector>

class QPushButton;
class QScrollArea;

/// A large navigation button: a 48 x 48 icon with its caption wrapped underneath.
class LookOutButton final : public QToolButton
{
    Q_OBJECT

public:
    explicit LookOutButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The folding navigation bar: groups with a caption bar each, of which one is open at a
/// time and shows its buttons as a column, from its top. A column taller than the bar is
/// scrolled by the wheel and by two arrows (objectName "Up"/"Down" of the group's caption),
/// which stay in place, disabled at an end, as long as the column overflows.
class LookOutBar final : public QWidget
{
    Q_OBJECT

public:
    explicit LookOutBar(QWidget* parent = nullptr);

    /// Adds a group; its caption bar gets `objectName`. Returns its index.
    int addGroup(const QString& objectName, const QString& caption);
    /// Adds a button to the end of `group`.
    LookOutButton* addButton(int group, const QString& objectName, const QString& caption,
                             const QString& iconPath, const QString& hint = QString());

    /// Opens `group` and folds every other.
    void setActiveGroup(int group);
    int activeGroup() const { return m_active; }
    int groupCount() const { return int(m_groups.size()); }
    QString groupCaption(int group) const;
    /// The group a button belongs to, -1 when none.
    int groupOf(const QAbstractButton* button) const;
    /// The buttons of `group`, top to bottom.
    QList<LookOutButton*> buttons(int group) const;

signals:
    void activeGroupChanged(int group);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Group
    {
        QPushButton* caption;
        QScrollArea* area;
        QWidget* column;
        QToolButton* up;
        QToolButton* down;
        QList<LookOutButton*> buttons;
    };
    void updateArrows(const Group& g);
    void scrollByWheel(const Group& g, int angle);

    std::vector<Group> m_groups;
    int m_active = -1;
    int m_wheelAngle = 0; // the part of a notch not yet scrolled
};
