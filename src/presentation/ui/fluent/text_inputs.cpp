/*
 * Builds the editors as plain Qt ones, except that the spin box drops its step buttons.
 */
#include "src/presentation/ui/fluent/text_inputs.h"

LineEdit::LineEdit(QWidget* parent) : QLineEdit(parent) {}

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

TextEdit::TextEdit(QWidget* parent) : QTextEdit(parent) {}

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent) { setButtonSymbols(QAbstractSpinBox::NoButtons); }
