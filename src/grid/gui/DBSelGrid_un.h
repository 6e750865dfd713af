#pragma once

#include "grid/GridColumn.h"

#include <QStyle>
#include <QTableView>

#include <functional>
#include <vector>

class QPainter;

namespace db {
class Dataset;
}

namespace grid {
class DatasetModel;
}

/// The grid of every tabular view: a table over a dataset of the database layer, one row per
/// record (fetched as the view needs them), one column per field or per column given, a record
/// indicator at the left. On top of the table it paints a band on every even record, exports
/// with Ctrl+E (spreadsheet) and Ctrl+C (semicolon-separated file), swallows Insert and
/// Ctrl+Delete, moves one record per wheel message, and sorts by the database when a column
/// title is clicked.
class TDBSelGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDBSelGrid(QWidget* owner = nullptr);
    ~TDBSelGrid() override;

    /// Binds the grid to `dataset` (not owned; nullptr unbinds). The grid follows it as it
    /// opens and closes; a dataset that goes away unbinds itself.
    void setDataset(db::Dataset* dataset);
    db::Dataset* dataset() const;

    /// The columns to show, in order; an empty list shows one column per field of the dataset.
    void setColumns(std::vector<grid::GridColumn> columns);
    /// The columns as they show now: the ones given, or one per field of the open dataset.
    std::vector<grid::GridColumn> shownColumns() const;

    /// Tells the grid that the dataset's visible rows changed while it stayed open (a filter
    /// set, switched on or off): the grid shows them anew from the first.
    void datasetChanged();

    /// The colour word of the band on even records (ANDed with the column's colour).
    grid::ColorWord rowColor() const { return m_rowColor; }
    void setRowColor(grid::ColorWord color);
    /// Row height in pixels (17 in every grid of the program).
    int defaultRowHeight() const;
    void setDefaultRowHeight(int height);

    /// Writes the rows into a spreadsheet file and opens it; on any failure writes and opens
    /// the semicolon-separated file instead. Nothing happens for a dataset without rows.
    void GridToExcel();
    /// Writes the rows into a semicolon-separated file in the temporary folder and opens it.
    void GridToCSV();

    /// The table model over the dataset.
    grid::DatasetModel* gridModel() const { return m_model; }

    /// Wraps a long job of the grid (a title sort with its full fetch, which runs on a worker
    /// with the window live, and an export): called with the job, it must run it once before
    /// it returns. The main window disables its navigation and page buttons around it, as for
    /// its operations, and lets Esc stop it.
    using LongJobScope = std::function<void(const std::function<void()>& job)>;
    void setLongJobScope(LongJobScope scope) { m_longJobScope = std::move(scope); }

    /// The width of a column whose width is not given: its title and its field's usual display
    /// text (a time stamp with its seconds, a text of its declared length), within a cap.
    int naturalColumnWidth(int column) const;

    /// Raised after the grid has painted a data cell: the painter, the cell, the grid column,
    /// the draw state.
    std::function<void(QPainter&, const QRect&, int, QStyle::State)> OnDrawColumnCell;

signals:
    /// A column title was clicked and its sort (if any) is done.
    void titleClick(int column);
    /// While a title sort fetches its result: the rows fetched so far.
    void sortFetched(int rows);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void titleClicked(int column);
    void runLongJob(const std::function<void()>& job);
    void applyColumns();
    void showDatasetRow();
    void syncRows();

    grid::DatasetModel* m_model;
    LongJobScope m_longJobScope;
    grid::ColorWord m_rowColor = grid::defaultRowColor;
    bool m_followingDataset = false;

    friend class DBSelGridDelegate;
};
