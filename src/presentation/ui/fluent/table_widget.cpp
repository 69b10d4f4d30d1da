#include "src/presentation/ui/fluent/table_widget.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QStyledItemDelegate>

namespace {

// Item colours are written for the light look; in the dark one they pass
// through the theme, so dark text and light cell fills stay readable.
class ThemedItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!isDarkTheme()) return;
        // The cell's own fill, or the table's (written white in the light look).
        QColor light_background(Qt::white);
        QColor dark_background = option->palette.color(QPalette::Base);
        if (const QVariant bg = index.data(Qt::BackgroundRole); bg.canConvert<QBrush>() && bg.isValid()) {
            light_background = qvariant_cast<QBrush>(bg).color();
            dark_background = darkColor(light_background);
            option->backgroundBrush = dark_background;
        }
        // Coloured text stands off its cell as it does in the light look.
        if (const QVariant fg = index.data(Qt::ForegroundRole); fg.canConvert<QBrush>() && fg.isValid())
            option->palette.setBrush(QPalette::Text,
                                     darkTextOn(qvariant_cast<QBrush>(fg).color(), light_background, dark_background));
    }
};

}  // namespace

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) { setItemDelegate(new ThemedItemDelegate(this)); }

bool TableItem::operator<(const QTableWidgetItem& other) const {
    bool mine = false;
    bool theirs = false;
    const double a = text().trimmed().toDouble(&mine);
    const double b = other.text().trimmed().toDouble(&theirs);
    if (mine && theirs) return a < b;
    return QTableWidgetItem::operator<(other);
}
