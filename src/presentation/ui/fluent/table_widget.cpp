#include "src/presentation/ui/fluent/table_widget.h"

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) {}
