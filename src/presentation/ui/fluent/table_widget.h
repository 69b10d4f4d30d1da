#pragma once

// Qt's table widget with the kit's look. Its defaults are Qt's; the shared
// sheet leaves item colours alone, so foreground and background roles paint.

#include <QTableWidget>
#include <QTableWidgetItem>

class TableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TableWidget(QWidget* parent = nullptr);
};

// A table item that sorts numbers as numbers ("4" before "15") when both
// texts are numbers, and as text otherwise. Every sortable table fills its
// cells with it.
class TableItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override;
};
