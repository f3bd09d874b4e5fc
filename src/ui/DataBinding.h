#pragma once

#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

namespace tables {
class Dataset;
}

// Controls that show a table through its cursor and follow it, the way the windows expect:
// a grid whose current row is the cursor's current record both ways, a memo whose edit is
// written when the cursor next moves, and a label showing one field.
namespace ui {

class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString field;
        QString title;
        int width = 0; // in characters; 0 keeps the grid's default
    };

    DatasetModel(tables::Dataset* dataset, std::vector<Column> columns, QObject* parent = nullptr);
    ~DatasetModel() override;

    // The data source can be switched to another table at run time.
    void setDataset(tables::Dataset* dataset);
    tables::Dataset* dataset() const { return dataset_; }

    const std::vector<Column>& columns() const { return columns_; }
    // Column titles can be replaced at run time (by a language file, for example).
    bool setColumnTitle(const QString& field, const QString& title);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void currentRowChanged(int row);

private:
    void attach();
    void detach();

    tables::Dataset* dataset_ = nullptr;
    std::vector<Column> columns_;
    std::vector<int> positions_;
    int token_ = 0;
};

class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    // The grid can show the rows in an order of its own (sorted, narrowed) through a view whose
    // source is the model; the cursor still moves to the record of the row the user picks.
    void setDatasetModel(DatasetModel* model, QAbstractProxyModel* view = nullptr);
    // The grid row of the cursor's current record; -1 when there is none or the view hides it.
    int rowOfCursor() const;

private:
    void showCurrentRow(int row);
    void watchView();
    void fitTitles();

    DatasetModel* model_ = nullptr;
    QAbstractProxyModel* view_ = nullptr;
    bool following_ = false;
};

// A control's tie to one field of a table: it hears every change of the cursor.
class FieldLink {
public:
    FieldLink() = default;
    ~FieldLink();
    FieldLink(const FieldLink&) = delete;
    FieldLink& operator=(const FieldLink&) = delete;

    void bind(tables::Dataset* dataset, const QString& field, std::function<void()> changed);
    tables::Dataset* dataset() const { return dataset_; }
    // Whether the cursor stands on a record.
    bool onRecord() const;
    std::string text() const;
    std::string fieldName() const;

private:
    tables::Dataset* dataset_ = nullptr;
    QString field_;
    int token_ = 0;
};

class DataMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DataMemo(QWidget* parent = nullptr);
    void bind(tables::Dataset* dataset, const QString& field);

private:
    void load();
    void userEdited();

    FieldLink link_;
    bool loading_ = false;
};

class DataLabel : public QLabel {
    Q_OBJECT
public:
    explicit DataLabel(QWidget* parent = nullptr);
    void bind(tables::Dataset* dataset, const QString& field);

private:
    FieldLink link_;
};

} // namespace ui
