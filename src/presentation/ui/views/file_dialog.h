#pragma once

// Qt's own file dialog as the pages open it where the desktop offers none:
// file types in Chinese (the translation Qt ships leaves "Folder" and "File"
// in English), sizes and times in the program's locale, and room for the
// names, the whole size and time, and the places on its left.

#include <QString>

class QFileDialog;
class QWidget;

// Gives the dialog its type names, size and column widths (before it shows).
void prepare_file_dialog(QFileDialog& dialog);

// The path the user chose to save to, or empty when cancelled.
QString ask_save_file(QWidget* parent, const QString& caption, const QString& default_name, const QString& filters);
// The existing file the user chose to open, or empty when cancelled.
QString ask_open_file(QWidget* parent, const QString& caption, const QString& filters);
