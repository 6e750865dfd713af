#pragma once

#include "grid/GridColumn.h"
#include "platform/db/Dataset.h"

#include <QAbstractTableModel>

#include <vector>

namespace grid {

/// A table model over a dataset of the layer: a row per visible record, fetched from the
/// server only as the view asks for them; a column per grid column (or per field when none is
/// given). Nothing but the dataset's own compact rows is kept: texts are made when a cell is
/// shown.
class DatasetModel final : public QAbstractTableModel, private db::DatasetObserver
{
    Q_OBJECT

public:
    explicit DatasetModel(QObject* parent = nullptr);
    ~DatasetModel() override;

    /// Binds the model to `dataset` (not owned; nullptr unbinds).
    void setDataset(db::Dataset* dataset);
    db::Dataset* dataset() const { return m_dataset; }

    /// The columns to show; an empty list shows one per field.
    void setColumns(std::vector<GridColumn> columns);
    /// The columns as they show now.
    const std::vector<GridColumn>& shownColumns() const { return m_shown; }
    /// The field index of grid column `column` in the dataset, -1 when it shows no field.
    int fieldOf(int column) const;
    /// The alignment of grid column `column`: its own, or the field's (numbers right).
    Qt::Alignment alignmentOf(int column) const;

    /// How many rows one fetch asks for (a screenful and some).
    void setBatchSize(int rows) { m_batch = rows > 0 ? rows : 1; }

    /// Takes in the rows the dataset has fetched meanwhile (by a move or a full fetch).
    void syncRows();
    /// Shows the dataset anew (its visible rows changed while it stayed open).
    void reset();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    /// The display text of grid column `column` in row `row`; empty for a column without a
    /// field or a NULL.
    QString cellText(int row, int column) const;

private:
    void datasetOpened(db::Dataset& dataset) override;
    void datasetClosed(db::Dataset& dataset) override;
    void datasetDestroyed(db::Dataset& dataset) override;
    void rebuild();
    template <class F> void resetWith(F&& change);

    db::Dataset* m_dataset = nullptr;
    std::vector<GridColumn> m_given;
    std::vector<GridColumn> m_shown;
    std::vector<int> m_fields;
    int m_rows = 0;
    int m_batch = 64;
    bool m_fetchFailed = false;
    bool m_changing = false;
};

} // namespace grid
