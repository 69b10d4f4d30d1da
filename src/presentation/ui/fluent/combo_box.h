#pragma once

// Combo boxes. Unlike a plain QComboBox, the first item added to an empty box
// becomes current even while a placeholder or shown text is set, and the
// index and text signals fire inside that addItem, before the caller's
// setItemData. Later items, re-selecting the current index and clear() on an
// empty box emit nothing.
//
// The drop-down list carries its own sheet, so a page sheet (e.g. a
// transparent QWidget background) never reaches it. The wheel changes the
// value only while the box has the focus; otherwise it scrolls the page.

#include <QComboBox>

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    // Rows a drop-down list shows at once (the 13 positions and an "all" entry
    // among them); a longer list scrolls, with its scroll bar in view.
    static constexpr int kMaxVisibleItems = 15;

    explicit ComboBox(QWidget* parent = nullptr);

    // The text shown while no item is current (not an item): currentText()
    // stays "" and currentData() null until an item becomes current.
    void setText(const QString& shown);

    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void onRowsInserted(const QModelIndex& parent, int first, int last);
};

// The text is typed by the user; currentText() is the typed text and
// currentTextChanged fires on typing and on selection.
class EditableComboBox : public ComboBox {
    Q_OBJECT
public:
    explicit EditableComboBox(QWidget* parent = nullptr);

    // Sets the edit text.
    void setText(const QString& editText);
};
