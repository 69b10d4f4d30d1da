#pragma once

// Qt's table widget with the kit's look. Its defaults are Qt's; the shared
// sheet leaves item colours alone, so foreground and background roles paint.

#include <QTableWidget>
#include <QTableWidgetItem>

class TableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TableWidget(QWidget* parent = nullptr);

    // For a table a layout may squeeze: it asks for no less width than its
    // columns take, a stretched column counting as wide as its header needs
    // to show its text whole, so a narrow page scrolls instead of cutting a
    // header. Once on, it stays on.
    void keepColumnsWhole();
    // The width the columns take, as above (frame and scroll bar not counted).
    int columnsWidth() const;
    // The narrowest section that shows the column's header text whole.
    int headerTextWidth(int column) const;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keep_columns_whole_ = false;
};

// A table item that sorts numbers as numbers ("4" before "15") when both
// texts are numbers, and as text otherwise. Every sortable table fills its
// cells with it.
class TableItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override;
};
