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
        if (const QVariant fg = index.data(Qt::ForegroundRole); fg.canConvert<QBrush>() && fg.isValid())
            option->palette.setBrush(QPalette::Text, darkColor(qvariant_cast<QBrush>(fg).color(), ColorRole::Text));
        if (const QVariant bg = index.data(Qt::BackgroundRole); bg.canConvert<QBrush>() && bg.isValid())
            option->backgroundBrush = darkColor(qvariant_cast<QBrush>(bg).color());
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
