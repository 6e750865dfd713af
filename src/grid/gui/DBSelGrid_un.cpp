#include "grid/gui/DBSelGrid_un.h"

#include "grid/DatasetModel.h"
#include "grid/FieldText.h"
#include "grid/GridExport.h"
#include "grid/TitleSort.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveCall.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWheelEvent>

namespace {

/// The wait cursor while a job runs; the normal one comes back when it ends, also by an error.
class WaitCursor final
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt stacks override cursors, so each one set needs exactly one restore; a copy would restore
    // twice.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

/// Runs a handler's work so that no exception reaches Qt's event loop: the error's own text goes
/// to the general error box.
template <class F> void guarded(F&& f) noexcept
{
    try {
        f();
    } catch (const os::StoppedByUser& e) {
        // The operator's own stop, with everything undone: said plainly, not as an error.
        try {
            ui::dialogs().message(QString::fromUtf8(e.what()));
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            ui::dialogs().error(db::errorText(e));
        } catch (...) {
        }
    } catch (...) {
        try {
            ui::dialogs().error(QStringLiteral("Ismeretlen hiba"));
        } catch (...) {
        }
    }
}

// Red sits in the lowest byte, the reverse of the usual RRGGBB order: 0x0000FF is pure red,
// 0xFF0000 pure blue.
QColor fromWord(grid::ColorWord word)
{
    return QColor(int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF));
}

grid::ColorWord toWord(const QColor& color)
{
    return grid::ColorWord(color.red()) | grid::ColorWord(color.green()) << 8 |
           grid::ColorWord(color.blue()) << 16;
}

/// The colour a colour word stands for, system colours taken from `palette`.
QColor resolve(grid::ColorWord word, const QPalette& palette)
{
    // A system colour word names a palette role and holds no red, green and blue parts, so it must
    // be sorted out before the bytes are split.
    if (!grid::isSystemColor(word))
        return fromWord(word);
    switch (word) {
    case grid::clWindowText:
        return palette.color(QPalette::Text);
    case grid::clHighlight:
        return palette.color(QPalette::Highlight);
    case grid::clHighlightText:
        return palette.color(QPalette::HighlightedText);
    case grid::clBtnFace:
        return palette.color(QPalette::Button);
    default:
        return palette.color(QPalette::Base);
    }
}

/// The record indicator: a small triangle beside the current record.
class RecordIndicator final : public QHeaderView
{
public:
    explicit RecordIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        // The cast relies on the parent being the table view that the constructor was given.
        const auto* view = static_cast<const QTableView*>(parentWidget());
        if (!view || view->currentIndex().row() != logicalIndex)
            return;
        // In a row of 17 pixels h is min(11, 8) = 8 and w is 4, so the triangle spans 4 pixels
        // above and below the centre.
        const int h = std::min(rect.height() - 6, 8);
        const int w = std::max(h / 2, 2);
        const QPoint c = rect.center();
        QPainterPath path;
        path.moveTo(c.x() - w / 2, c.y() - h / 2);
        path.lineTo(c.x() - w / 2 + w, c.y());
        path.lineTo(c.x() - w / 2, c.y() - h / 2 + h);
        path.closeSubpath();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillPath(path, palette().color(QPalette::ButtonText));
        painter->restore();
    }
};

} // namespace

/// Paints the data cells: the band on even records, the grid's font without style, the
/// highlight for selected cells, the text from the left or the right edge.
class DBSelGridDelegate final : public QStyledItemDelegate
{
public:
    explicit DBSelGridDelegate(TDBSelGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        grid::DatasetModel* model = m_grid->m_model;
        const int column = index.column();
        // A column without a field in the dataset has no text of ours to draw: it gets the
        // standard painting, but the draw hook still runs.
        if (model->fieldOf(column) < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            raise(*painter, option, column);
            return;
        }
        const QPalette& palette = m_grid->palette();
        const grid::GridColumn& c = model->shownColumns()[size_t(column)];
        const QColor own = resolve(c.color, palette);
        QColor brush = own;
        // Records count from 1: the second, fourth, ... get the band.
        if ((index.row() + 1) % 2 == 0)
            brush = fromWord(m_grid->m_rowColor & toWord(own));
        QColor pen = palette.color(QPalette::Text);
        QFont font = m_grid->font();
        font.setBold(false);
        font.setItalic(false);
        font.setUnderline(false);
        font.setStrikeOut(false);
        // Comes after the band, so that a selected even record shows the highlight.
        if (option.state & QStyle::State_Selected) {
            pen = palette.color(QPalette::HighlightedText);
            brush = palette.color(QPalette::Highlight);
        }
        painter->save();
        // Text drawn from a point is not cut at the cell's edge; without the clip a long value
        // would run into the next column.
        painter->setClipRect(option.rect);
        painter->fillRect(option.rect, brush);
        painter->setFont(font);
        painter->setPen(pen);
        const QString text = model->cellText(index.row(), column);
        const QFontMetrics metrics(font);
        const int width = metrics.horizontalAdvance(text);
        const int right = option.rect.x() + option.rect.width(); // one past the last pixel
        // With a cell at x 100, 60 wide, and a text of 20, right is 160 and the text starts at
        // 139, which leaves one pixel free at the edge.
        const int x = (model->alignmentOf(column) & Qt::AlignRight) ? right - width - 1 : option.rect.x() + 1;
        // drawText takes the baseline as y, hence the ascent.
        painter->drawText(x, option.rect.y() + 1 + metrics.ascent(), text);
        painter->restore();
        raise(*painter, option, column);
    }

private:
    void raise(QPainter& painter, const QStyleOptionViewItem& option, int column) const
    {
        // Calling an empty std::function would throw, so the hook is tested. It runs after the
        // painter is restored and therefore without the cell's clip, font or pen.
        if (m_grid->OnDrawColumnCell)
            m_grid->OnDrawColumnCell(painter, option.rect, column, option.state);
    }

    TDBSelGrid* m_grid;
};

TDBSelGrid::TDBSelGrid(QWidget* owner) : QTableView(owner), m_model(new grid::DatasetModel(this))
{
    // Goes in before the row settings below: they act on verticalHeader(), and on the header being
    // replaced they would be lost.
    setVerticalHeader(new RecordIndicator(this));
    setModel(m_model);
    setItemDelegate(new DBSelGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view must not sort the model by itself; titleClicked has the database do it.
    setSortingEnabled(false);
    setWordWrap(false);

    QHeaderView* rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    setDefaultRowHeight(17);
    rows->setFixedWidth(12);

    QHeaderView* titles = horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setSortIndicatorShown(false);
    titles->setHighlightSections(false);
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
        QFont title(QStringLiteral("MS Sans Serif"));
        title.setPointSize(8);
        titles->setFont(title);
    }
    // Clicked is sent on a release over the pressed section, never when the press began a resize.
    connect(titles, &QHeaderView::sectionClicked, this, &TDBSelGrid::titleClicked);
    // Connected after setModel, so it runs after the view's own reset, which drops the current
    // cell. Widths come first because scrolling to the cell depends on them.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        applyColumns();
        showDatasetRow();
    });
}

TDBSelGrid::~TDBSelGrid() = default;

void TDBSelGrid::setDataset(db::Dataset* dataset)
{
    m_model->setDataset(dataset);
}

db::Dataset* TDBSelGrid::dataset() const
{
    return m_model->dataset();
}

void TDBSelGrid::setColumns(std::vector<grid::GridColumn> columns)
{
    m_model->setColumns(std::move(columns));
}

std::vector<grid::GridColumn> TDBSelGrid::shownColumns() const
{
    return m_model->shownColumns();
}

void TDBSelGrid::datasetChanged()
{
    m_model->reset();
}

void TDBSelGrid::setRowColor(grid::ColorWord color)
{
    m_rowColor = color;
    // The band colour is read while painting, so a repaint is all that is needed.
    viewport()->update();
}

int TDBSelGrid::defaultRowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void TDBSelGrid::setDefaultRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
}

namespace {

/// How a field's value usually shows, as many characters as its kind takes (digits for numbers
/// and dates); empty for a text, which is measured by its declared length.
QString usualText(const db::Column& c)
{
    const auto digits = [](int n) { return QString(n, QLatin1Char('0')); };
    // A scaled integer shows its decimal point too.
    const QString point = c.scale < 0 ? QStringLiteral(".") : QString();
    switch (c.kind) {
    case db::ColumnType::SmallInt:
        return QLatin1Char('-') + digits(5) + point;
    case db::ColumnType::Integer:
        return QLatin1Char('-') + digits(10) + point;
    case db::ColumnType::BigInt:
        return QLatin1Char('-') + digits(19) + point;
    case db::ColumnType::Float:
    case db::ColumnType::Double:
        return QStringLiteral("-0.") + digits(15); // 15 significant digits
    case db::ColumnType::Date:
        return QStringLiteral("0000.00.00");
    case db::ColumnType::Time:
        return QStringLiteral("00:00:00");
    case db::ColumnType::Timestamp:
        return QStringLiteral("0000.00.00 00:00:00");
    case db::ColumnType::Boolean:
        return QStringLiteral("False");
    case db::ColumnType::Blob:
    case db::ColumnType::TextBlob:
        return grid::blobPlaceholder(c);
    case db::ColumnType::Char:
    case db::ColumnType::VarChar:
        return {};
    case db::ColumnType::Unknown:
        break;
    }
    return digits(10);
}

// The cell's text starts 1 pixel in and ends 1 pixel before the edge; the grid line takes one.
constexpr int kCellMargin = 4;
// No column grows past this many average characters by itself: a long text shows its start, and
// the operator can widen the column.
constexpr int kMostChars = 40;

} // namespace

int TDBSelGrid::naturalColumnWidth(int column) const
{
    const QFontMetrics metrics(font());
    const int cap = kMostChars * metrics.averageCharWidth() + kCellMargin;
    int value = 10 * metrics.averageCharWidth();
    const int f = m_model->fieldOf(column);
    if (f >= 0) {
        const db::Column& c = dataset()->column(f);
        const QString sample = usualText(c);
        if (!sample.isEmpty())
            value = metrics.horizontalAdvance(sample);
        else
            value = int(std::min<unsigned>(std::max<unsigned>(c.length, 4), kMostChars)) *
                    metrics.averageCharWidth();
    }
    // The title as the header draws it, margins included.
    const int title = horizontalHeader()->sectionSizeHint(column);
    return std::min(std::max(title, value + kCellMargin), cap);
}

void TDBSelGrid::applyColumns()
{
    const auto& columns = m_model->shownColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(int(i), columns[i].width > 0 ? columns[i].width : naturalColumnWidth(int(i)));
}

void TDBSelGrid::syncRows()
{
    m_model->syncRows();
}

void TDBSelGrid::showDatasetRow()
{
    db::Dataset* ds = dataset();
    if (!ds || !ds->isOpen() || ds->isUnidirectional() || m_model->rowCount() == 0)
        return;
    // recNo counts from 1 and rows from 0. The clamp keeps a record number outside the model's
    // rows on the nearest row, which is why callers sync the rows first.
    const int row = std::clamp(ds->recNo() - 1, 0, m_model->rowCount() - 1);
    const int column = std::max(currentIndex().column(), 0);
    if (column >= m_model->columnCount())
        return;
    // setCurrentIndex calls currentChanged before it returns; the flag keeps that call from moving
    // the dataset.
    m_followingDataset = true;
    setCurrentIndex(m_model->index(row, column));
    m_followingDataset = false;
    scrollTo(currentIndex());
}

void TDBSelGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The whole header is repainted, since the triangle must vanish from the old row as well as
    // appear on the new one.
    verticalHeader()->viewport()->update();
    if (m_followingDataset || !current.isValid())
        return;
    db::Dataset* ds = dataset();
    // Row 4 is record 5: the comparison adds one, while moveTo gets the row as it is. A dataset
    // already there is left alone.
    if (ds && ds->isOpen() && !ds->isUnidirectional() && ds->recNo() != current.row() + 1)
        guarded([&] { ds->moveTo(current.row()); });
}

void TDBSelGrid::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const int key = event->key();
    if (ctrl && (key == Qt::Key_E || key == Qt::Key_C)) {
        guarded([&] {
            const WaitCursor wait;
            // The export lets events through as it goes: no operation starts meanwhile, and
            // Esc stops it.
            runLongJob([&] {
                if (key == Qt::Key_E)
                    GridToExcel();
                else
                    GridToCSV();
            });
        });
    } else if ((ctrl && key == Qt::Key_Delete) || key == Qt::Key_Insert) {
        event->accept(); // no record is inserted or deleted from the keyboard
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBSelGrid::wheelEvent(QWheelEvent* event)
{
    db::Dataset* ds = dataset();
    // Stepping needs an open dataset that can also go back; otherwise the wheel just scrolls.
    if (!ds || !ds->isOpen() || ds->isUnidirectional()) {
        QTableView::wheelEvent(event);
        return;
    }
    const QPoint delta = event->angleDelta();
    if (delta.y() == 0 && delta.x() != 0) {
        QTableView::wheelEvent(event); // a sideways wheel scrolls the columns
        return;
    }
    event->accept();
    // Touchpads open and close a gesture with empty events that are no wheel turn.
    if (delta.isNull() && (event->phase() == Qt::ScrollBegin || event->phase() == Qt::ScrollEnd))
        return;
    guarded([&] {
        // One record per wheel message, whatever its size.
        if (delta.y() > 0)
            ds->prior();
        else
            ds->next();
    });
    // The step may have reached a record that has no row yet, so the rows are brought up to date
    // before the position is shown.
    syncRows();
    showDatasetRow();
}

void TDBSelGrid::titleClicked(int column)
{
    auto* query = dynamic_cast<db::Query*>(dataset());
    if (query && !query->sql().isEmpty() && column >= 0 && column < m_model->columnCount()) {
        const QString field = m_model->shownColumns()[size_t(column)].fieldName;
        guarded([&] {
            const WaitCursor wait;
            // The server sorts and every row comes over: seconds for a long log. That runs on a
            // worker with the window live, and the grid lets go of the query meanwhile, so
            // nothing on this thread reads it (nor hears of its reopening) while the worker does.
            struct Rebind
            {
                TDBSelGrid* grid;
                db::Query* query;
                ~Rebind() { grid->setDataset(query); }
            } rebind{this, query};
            setDataset(nullptr);
            runLongJob([&] {
                ui::runLive(
                    [&](const ui::LinePoster& post) {
                        // A stop keeps the rows fetched so far, in their new order: the rest
                        // comes on demand as the operator scrolls, as after any opening.
                        grid::sortQuery(*query, field, [&](int fetched) {
                            if (os::StopRequest::requested())
                                return false;
                            post(QString::number(fetched));
                            return true;
                        });
                    },
                    [this](const QString& fetched) { emit sortFetched(fetched.toInt()); });
            });
        });
        syncRows();
        showDatasetRow();
    }
    emit titleClick(column);
}

void TDBSelGrid::runLongJob(const std::function<void()>& job)
{
    // Disabled controls give their focus away: it comes back when the job ends.
    struct Refocus
    {
        QPointer<QWidget> focus = QApplication::focusWidget();
        ~Refocus()
        {
            if (focus)
                focus->setFocus();
        }
    } refocus;
    if (m_longJobScope)
        m_longJobScope(job);
    else
        job();
}

void TDBSelGrid::GridToExcel()
{
    db::Dataset* ds = dataset();
    if (!ds)
        return;
    // A copy, so that the list holds still whatever the model does while the export moves the
    // dataset.
    const auto columns = shownColumns();
    grid::gridToExcel(*ds, columns);
    // The grid follows the dataset again: it stands on the last record.
    syncRows();
    showDatasetRow();
}

void TDBSelGrid::GridToCSV()
{
    db::Dataset* ds = dataset();
    if (!ds)
        return;
    const auto columns = shownColumns();
    // An error leaves this method: keyPressEvent catches it with guarded, another caller has to
    // handle it itself.
    grid::gridToCsv(*ds, columns);
    syncRows();
    showDatasetRow();
}
