#pragma once

// Qt's table widget with the kit's look. Its defaults are Qt's; the shared
// sheet leaves item colours alone, so foreground and background roles paint.

#include <QTableWidget>

class TableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TableWidget(QWidget* parent = nullptr);
};
