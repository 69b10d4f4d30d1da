#include "src/presentation/ui/fluent/combo_box.h"

#include "src/presentation/ui/fluent/fluent_style.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QWheelEvent>

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    // Connected after Qt's own handler, so it only acts where Qt did not
    // select the first row (a placeholder is set).
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ComboBox::onRowsInserted);
    setMaxVisibleItems(kMaxVisibleItems);
    setFocusPolicy(Qt::StrongFocus);  // a wheel turned over the box does not take the focus
}

void ComboBox::showPopup() {
    // The list's frame and view have their own sheet: it is nearer than any page sheet.
    if (QWidget* frame = view()->parentWidget(); frame && frame->styleSheet().isEmpty())
        frame->setStyleSheet(fluentPopupStyleSheet());
    QComboBox::showPopup();
}

void ComboBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QComboBox::wheelEvent(event);
    else
        event->ignore();  // the scroll host takes it
}

void ComboBox::onRowsInserted(const QModelIndex& parent, int first, int last) {
    if (parent != rootModelIndex()) return;
    if (first == 0 && last - first + 1 == count() && currentIndex() < 0) setCurrentIndex(0);
}

void ComboBox::setText(const QString& shown) { setPlaceholderText(shown); }

EditableComboBox::EditableComboBox(QWidget* parent) : ComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void EditableComboBox::setText(const QString& editText) { setEditText(editText); }
