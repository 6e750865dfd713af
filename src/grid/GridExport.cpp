#include "grid/GridExport.h"

#include "grid/FieldText.h"
#include "platform/db/Dataset.h"
#include "platform/os/Clock.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/Shell.h"
#include "platform/os/StagedFile.h"
#include "platform/os/StopRequest.h"
#include "platform/os/Windows1250.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/ProgressWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <algorithm>
#include <stdexcept>

namespace grid {
namespace {

/// The field index of each column in `dataset`, -1 for a column without a field.
std::vector<int> fieldsOf(const db::Dataset& dataset, const std::vector<GridColumn>& columns)
{
    // Entry i belongs to columns[i]. The writers look the names up once here instead of for each
    // row.
    std::vector<int> out;
    out.reserve(columns.size());
    for (const GridColumn& c : columns)
        out.push_back(c.fieldName.isEmpty() ? -1 : dataset.fieldIndex(c.fieldName));
    return out;
}

/// The text value of field `field` of the current row; blobs read whole. Time stamps come as
/// the layer's own exact values, which need no time zone on the way.
QString exportText(const db::Dataset& dataset, int field)
{
    return fieldText(dataset.exactValue(field));
}

/// Whether the values of a column of `kind` are free texts, which a spreadsheet could read as a
/// formula. Numbers, dates, times and flags are this program's own text of a value, which the
/// spreadsheet reads as that value (a negative number too), so they go as they are.
bool isFreeText(db::ColumnType kind)
{
    if (isNumeric(kind))
        return false;
    switch (kind) {
    case db::ColumnType::Date:
    case db::ColumnType::Time:
    case db::ColumnType::Timestamp:
    case db::ColumnType::Boolean:
        return false;
    default:
        return true;
    }
}

bool beginsFormula(QChar c)
{
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

bool endsCell(QChar c)
{
    return c == QLatin1Char(';') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

[[noreturn]] void writeFailed(const QString& path, const QString& reason)
{
    // Thrown while the staged file still stands, so a full folder is seen as full.
    throw std::runtime_error(QStringLiteral("Az exportfájl nem írható: %1 (%2)")
                                 .arg(QDir::toNativeSeparators(path),
                                      os::writeFailureReason(QFileInfo(path).absolutePath(), reason))
                                 .toStdString());
}

/// The semicolon-separated file, written under a fresh name and moved onto `path` at the end.
class CsvOut final
{
public:
    explicit CsvOut(const QString& path) : m_path(path), m_staged(path)
    {
        if (const auto failed = m_staged.create())
            writeFailed(path, *failed);
        if (!m_file.open(m_staged.descriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            writeFailed(path, m_file.errorString());
        m_buffer.reserve(kChunk + 4096);
    }

    void line(const QString& text)
    {
        m_buffer += os::windows1250::encode(text);
        m_buffer += "\r\n";
        if (m_buffer.size() >= kChunk)
            flush();
    }

    void finish()
    {
        flush();
        if (!m_file.flush())
            writeFailed(m_path, m_file.errorString());
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            writeFailed(m_path, m_file.errorString());
        if (const auto failed = m_staged.commit())
            writeFailed(m_path, *failed);
    }

private:
    static constexpr qsizetype kChunk = 1 << 20;

    void flush()
    {
        if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
            writeFailed(m_path, m_file.errorString());
        m_buffer.clear();
    }

    QString m_path;
    os::StagedFile m_staged;
    QFile m_file;
    QByteArray m_buffer;
};

/// Frees a workbook that never reached its close (the file it began is removed by the caller).
struct WorkbookGuard
{
    // Null means nothing to free: either creation failed or the workbook has been handed to
    // workbook_close().
    lxw_workbook* workbook = nullptr;
    ~WorkbookGuard()
    {
        if (workbook)
            lxw_workbook_free(workbook);
    }
};

void check(lxw_error error, const QString& path)
{
    if (error != LXW_NO_ERROR)
        writeFailed(path, QString::fromUtf8(lxw_strerror(error)));
}

const QString& stoppedText()
{
    static const QString text = QStringLiteral("Az exportálást megszakította a felhasználó.");
    return text;
}

/// Between two rows of a long export: the window answers (so Esc gets through) every so many
/// rows and every few dozen milliseconds, and a stop asked for ends the export there.
class Pace final
{
public:
    Pace() { m_clock.start(); }
    void row()
    {
        os::throwIfStopRequested(stoppedText());
        if (++m_rows % kRowsBetween != 0 && m_clock.elapsed() < kMsBetween)
            return;
        m_clock.restart();
        ui::letEventsThrough();
        os::throwIfStopRequested(stoppedText());
    }

private:
    static constexpr int kRowsBetween = 1000;
    static constexpr int kMsBetween = 40;
    QElapsedTimer m_clock;
    int m_rows = 0;
};

/// First, last, first: the whole result comes over, in runs, so a stop can end it.
void fullFetch(db::Dataset& dataset)
{
    constexpr int kRun = 256;
    dataset.first();
    Pace pace;
    while (dataset.canFetchMore()) {
        dataset.fetchMore(kRun);
        pace.row();
    }
    dataset.last();
    dataset.first();
}

} // namespace

QString csvText(const QString& text)
{
    // Most values need nothing: find the first place that does before copying anything.
    qsizetype at = 0;
    bool cellStart = true;
    for (; at < text.size(); ++at) {
        if (cellStart && beginsFormula(text[at]))
            break;
        cellStart = endsCell(text[at]);
    }
    if (at == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 8);
    out += QStringView(text).first(at);
    cellStart = true;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (cellStart && beginsFormula(c))
            out += QLatin1Char('\'');
        out += c;
        cellStart = endsCell(c);
    }
    return out;
}

QString exportFileName(const QString& suffix)
{
    QString folder = qEnvironmentVariable("TEMP");
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString name = QStringLiteral("exp") + os::Clock::now().toString(QStringLiteral("yyyyMMddHHmmss")) +
                         QLatin1Char('.') + suffix;
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

void writeCsvFile(db::Dataset& dataset, const std::vector<GridColumn>& columns, const QString& path)
{
    CsvOut out(path);
    QString line;
    for (const GridColumn& c : columns)
        line += c.caption() + QLatin1Char(';');
    out.line(line);
    const std::vector<int> fields = fieldsOf(dataset, columns);
    std::vector<bool> freeText;
    freeText.reserve(fields.size());
    for (int f : fields)
        freeText.push_back(f >= 0 && isFreeText(dataset.column(f).kind));
    Pace pace;
    while (!dataset.eof()) {
        pace.row();
        line.clear();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] >= 0) {
                const QString text = exportText(dataset, fields[i]);
                line += freeText[i] ? csvText(text) : text;
            }
            line += QLatin1Char(';');
        }
        out.line(line);
        dataset.next();
    }
    out.finish();
}

void writeXlsxFile(db::Dataset& dataset, const std::vector<GridColumn>& columns, const QString& path,
                   int total)
{
    // The library opens the file by its name: the staged one lies in a folder of its own.
    os::StagedFile staged(path);
    if (const auto failed = staged.create())
        writeFailed(path, *failed);
    if (const auto failed = staged.closeDescriptor())
        writeFailed(path, *failed);
    const QByteArray file = QFile::encodeName(staged.path());
    const QByteArray tmp = QFile::encodeName(staged.folder());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE; // rows go out in order with flat memory
    options.tmpdir = const_cast<char*>(tmp.constData());
    options.use_zip64 = LXW_TRUE;
    WorkbookGuard guard;
    guard.workbook = workbook_new_opt(file.constData(), &options);
    if (!guard.workbook)
        writeFailed(path, QStringLiteral("a munkafüzet nem hozható létre"));
    lxw_worksheet* sheet = workbook_add_worksheet(guard.workbook, nullptr);
    if (!sheet)
        writeFailed(path, QStringLiteral("a munkalap nem hozható létre"));

    if (columns.size() > LXW_COL_MAX)
        writeFailed(path, QStringLiteral("túl sok oszlop"));
    std::vector<qsizetype> longest(columns.size(), 0);
    auto put = [&](lxw_row_t row, size_t col, const QString& text) {
        longest[col] = std::max(longest[col], text.size());
        check(worksheet_write_string(sheet, row, lxw_col_t(col), text.toUtf8().constData(), nullptr), path);
    };
    for (size_t c = 0; c < columns.size(); ++c)
        put(0, c, columns[c].caption());

    const std::vector<int> fields = fieldsOf(dataset, columns);
    const auto window = ui::progressWindows().open(total);
    const QString count = QString::number(total);
    lxw_row_t row = 1;
    while (!dataset.eof()) {
        // The progress window lets events through at its steps.
        os::throwIfStopRequested(stoppedText());
        for (size_t c = 0; c < fields.size(); ++c)
            put(row, c, QLatin1Char(' ') + (fields[c] >= 0 ? exportText(dataset, fields[c]) : QString()));
        dataset.next();
        ++row;
        // The label counts the sheet's rows: after the last record it reads count/(count + 2).
        window->step(count + QLatin1Char('/') + QString::number(row + 1));
    }
    for (size_t c = 0; c < columns.size(); ++c) {
        // The spreadsheet's own fitting isn't in this library: about a character a unit.
        const double width = std::min(255.0, double(longest[c]) * 1.1 + 1.0);
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width, nullptr), path);
    }
    lxw_workbook* workbook = guard.workbook;
    guard.workbook = nullptr; // closing frees it, whatever the outcome
    check(workbook_close(workbook), path);
    if (const auto failed = staged.commit())
        writeFailed(path, *failed);
}

QString gridToCsv(db::Dataset& dataset, const std::vector<GridColumn>& columns)
{
    // Rewinds as well as loads, so the export is complete even when a failed workbook left the
    // dataset halfway.
    fullFetch(dataset);
    const QString path = exportFileName(QStringLiteral("csv"));
    writeCsvFile(dataset, columns, path);
    // The file has been flushed and closed by now, so the program that opens it finds all the
    // rows.
    os::shell().openAddress(path);
    return path;
}

ExcelResult gridToExcel(db::Dataset& dataset, const std::vector<GridColumn>& columns, QString* path)
{
    if (dataset.recordCount() <= 0)
        return ExcelResult::Nothing;
    const QString workbook = exportFileName(QStringLiteral("xlsx"));
    try {
        const int total = dataset.recordCount();
        fullFetch(dataset);
        writeXlsxFile(dataset, columns, workbook, total);
    } catch (const os::StoppedByUser&) {
        throw; // the operator wants no file at all
    } catch (const std::exception&) {
        // Whatever broke the workbook, the rows still reach the operator: as the plain file.
        // Nothing was put under the workbook's name: the half-written one went with its folder.
        const QString csv = gridToCsv(dataset, columns);
        if (path)
            *path = csv;
        return ExcelResult::Fallback;
    }
    os::shell().openAddress(workbook);
    if (path)
        *path = workbook;
    return ExcelResult::Workbook;
}

} // namespace grid
