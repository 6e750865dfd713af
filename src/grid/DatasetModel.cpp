/*
 * Presents a db::Dataset to Qt's item views as a table. Columns and field numbers are worked out
 * in rebuild(), which resetWith() runs inside a model reset whenever the binding, the column list
 * or the dataset's state changes. Rows take a lighter path: fetchMore() has the dataset load a
 * batch, then syncRows() announces the new ones as inserted. m_rows is the count the views have
 * been told, and it may lag behind the dataset's fetchedCount(). Cell texts are read from the
 * dataset on demand, so the bound dataset must stay valid until it is unbound or reports its
 * destruction.
 */
#include "grid/DatasetModel.h"

#include "grid/FieldText.h"
#include "platform/db/DbError.h"
#include "platform/ui/Dialogs.h"

namespace grid {

DatasetModel::DatasetModel(QObject* parent) : QAbstractTableModel(parent) {}

DatasetModel::~DatasetModel()
{
    // datasetDestroyed() has set the pointer to null if the dataset went first, so only a dataset
    // still there is asked to drop this observer.
    if (m_dataset)
        m_dataset->removeObserver(this);
}

// Runs `change` and rebuild() between beginResetModel() and endResetModel(), so that views don't
// read m_shown, m_fields and m_rows while they disagree with m_dataset.
template <class F> void DatasetModel::resetWith(F&& change)
{
    // A view (or checker) that asks for more while it hears of the change gets its rows from
    // the next call, not in the middle of this one.
    const bool outer = !m_changing;
    m_changing = true;
    beginResetModel();
    change();
    rebuild();
    endResetModel();
    // A nested reset leaves the flag to the outermost one; clearing it here would let fetchMore()
    // and syncRows() in while the outer change is still being announced.
    if (outer)
        m_changing = false;
}

void DatasetModel::setDataset(db::Dataset* dataset)
{
    if (dataset == m_dataset)
        return;
    resetWith([&] {
        if (m_dataset)
            m_dataset->removeObserver(this);
        m_dataset = dataset;
        if (m_dataset)
            m_dataset->addObserver(this);
    });
}

void DatasetModel::setColumns(std::vector<GridColumn> columns)
{
    resetWith([&] { m_given = std::move(columns); });
}

void DatasetModel::rebuild()
{
    m_shown.clear();
    m_fields.clear();
    // A closed or absent dataset still shows the given columns with their titles, but gives no
    // rows and a field index of -1 for each.
    const bool open = m_dataset && m_dataset->isOpen();
    if (m_given.empty()) {
        if (open)
            for (int i = 0; i < m_dataset->fieldCount(); ++i) {
                GridColumn c;
                c.fieldName = m_dataset->fieldName(i);
                m_shown.push_back(c);
                // m_fields runs parallel to m_shown: both get one entry per column, in the same
                // order, and fieldOf() relies on it.
                m_fields.push_back(i);
            }
    } else {
        // Titles are filled in on this copy. m_given keeps its empty ones, so a later rebuild
        // takes the names from whichever dataset is bound then.
        m_shown = m_given;
        for (GridColumn& c : m_shown) {
            const int f = open && !c.fieldName.isEmpty() ? m_dataset->fieldIndex(c.fieldName) : -1;
            m_fields.push_back(f);
            // A title left empty shows the field's name as the dataset has it.
            if (f >= 0 && c.title.isEmpty())
                c.title = m_dataset->fieldName(f);
        }
    }
    m_rows = open && !m_dataset->isUnidirectional() ? m_dataset->fetchedCount() : 0;
    // A rebuild gives fetching another chance after an error.
    m_fetchFailed = false;
}

void DatasetModel::reset()
{
    resetWith([] {});
}

void DatasetModel::syncRows()
{
    const int now =
        m_dataset && m_dataset->isOpen() && !m_dataset->isUnidirectional() ? m_dataset->fetchedCount() : 0;
    // During a change the views already have a begin call pending, and a second must not start
    // inside it. Rows skipped here aren't lost: canFetchMore() sees fetchedCount() above m_rows
    // and stays true.
    if (m_changing)
        return;
    if (now > m_rows) {
        m_changing = true;
        // Qt wants the first and last new row, both included: going from 64 to 128 rows announces
        // 64 to 127.
        beginInsertRows({}, m_rows, now - 1);
        m_rows = now;
        endInsertRows();
        m_changing = false;
    } else if (now < m_rows) {
        // A smaller count doesn't tell which rows went, so no removal can be announced and the
        // model starts over.
        reset();
    }
}

int DatasetModel::fieldOf(int column) const
{
    return column >= 0 && size_t(column) < m_fields.size() ? m_fields[size_t(column)] : -1;
}

Qt::Alignment DatasetModel::alignmentOf(int column) const
{
    if (column < 0 || size_t(column) >= m_shown.size())
        return Qt::AlignLeft;
    // Only the horizontal part is passed on, since data() adds the vertical one itself.
    if (m_shown[size_t(column)].alignment)
        return *m_shown[size_t(column)].alignment & Qt::AlignHorizontal_Mask;
    const int f = fieldOf(column);
    if (f >= 0 && isNumeric(m_dataset->column(f).kind))
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

int DatasetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QString DatasetModel::cellText(int row, int column) const
{
    const int f = fieldOf(column);
    // Both counts are tested because m_rows is only what the views were told: the dataset may hold
    // fewer rows by now, and valueAt() must not be asked beyond them.
    if (f < 0 || row < 0 || row >= m_rows || !m_dataset || !m_dataset->isOpen() ||
        row >= m_dataset->fetchedCount())
        return {};
    const db::Column& c = m_dataset->column(f);
    if (c.isBlob())
        return blobPlaceholder(c);
    try {
        return fieldText(m_dataset->valueAt(row, f));
    } catch (const std::exception&) {
        // A value that can't be decoded shows empty rather than breaking the paint.
        return {};
    }
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= columnCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(alignmentOf(index.column()) | Qt::AlignTop));
    default:
        return {};
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows get an empty text rather than an invalid value, so the row header carries no numbers.
    if (orientation == Qt::Vertical)
        return section >= 0 && section < m_rows ? QVariant(QString()) : QVariant();
    if (section < 0 || size_t(section) >= m_shown.size())
        return {};
    return m_shown[size_t(section)].caption();
}

bool DatasetModel::canFetchMore(const QModelIndex& parent) const
{
    // There is more to show either when the server has further rows or when the dataset has
    // already loaded some that the views don't know of. The second holds even after a failed
    // fetch.
    return !parent.isValid() && m_dataset && m_dataset->isOpen() && !m_dataset->isUnidirectional() &&
           ((m_dataset->canFetchMore() && !m_fetchFailed) || m_dataset->fetchedCount() > m_rows);
}

void DatasetModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || !m_dataset || !m_dataset->isOpen() || m_dataset->isUnidirectional() || m_changing)
        return;
    // Rows already loaded but not yet announced are used up first: with 64 told and 200 fetched,
    // this call asks the server for nothing and syncRows() adds the 136.
    if (m_dataset->fetchedCount() <= m_rows && !m_fetchFailed) {
        try {
            m_dataset->fetchMore(m_batch);
        } catch (const std::exception& e) {
            // The view asks again and again while rows may come: a broken fetch is told once.
            m_fetchFailed = true;
            // The flag is set before the message shows, so a request arriving while it is up skips
            // the fetch.
            ui::dialogs().error(db::errorText(e));
        }
    }
    // Runs after a failure too, so rows that arrived before the error still appear.
    syncRows();
}

void DatasetModel::datasetOpened(db::Dataset&)
{
    reset();
}

void DatasetModel::datasetClosed(db::Dataset&)
{
    reset();
}

void DatasetModel::datasetDestroyed(db::Dataset& dataset)
{
    if (&dataset != m_dataset)
        return;
    // The dataset is going away itself, so the pointer is dropped without removeObserver();
    // rebuild() then finds no dataset and leaves no rows.
    resetWith([&] { m_dataset = nullptr; });
}

} // namespace grid
