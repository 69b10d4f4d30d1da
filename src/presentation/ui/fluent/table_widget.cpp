#include "src/presentation/ui/fluent/table_widget.h"

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) {}

bool TableItem::operator<(const QTableWidgetItem& other) const {
    bool mine = false;
    bool theirs = false;
    const double a = text().trimmed().toDouble(&mine);
    const double b = other.text().trimmed().toDouble(&theirs);
    if (mine && theirs) return a < b;
    return QTableWidgetItem::operator<(other);
}
