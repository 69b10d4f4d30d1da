#include "src/presentation/ui/views/file_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

namespace {

class ChineseFileTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        if (info.isRoot()) return QStringLiteral("驱动器");
        if (info.isDir()) return QStringLiteral("文件夹");
        if (info.isSymLink() && !info.exists()) return QStringLiteral("快捷方式");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("文件") : suffix.toUpper() + QStringLiteral(" 文件");
    }
};

// Lives as a child of its dialog, created after the dialog's own model, so it
// goes after them.
class FileTypesHolder : public QObject {
public:
    using QObject::QObject;
    ChineseFileTypes types;
};

// The columns of the dialog's detail view.
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

}  // namespace

void prepare_file_dialog(QFileDialog& dialog) {
    auto* holder = new FileTypesHolder(&dialog);
    dialog.setIconProvider(&holder->types);
    dialog.resize(860, 520);
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // A time at its widest, as the file list writes it.
        const QString widest =
            QLocale::system().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
        const QFontMetrics metrics(tree->font());
        tree->header()->resizeSection(kTypeColumn, metrics.horizontalAdvance(QStringLiteral("CSV 文件")) + 32);
        tree->header()->resizeSection(kDateColumn, metrics.horizontalAdvance(widest) + 32);
    }
}

namespace {
QString ask_file(QWidget* parent, const QString& caption, const QString& start, const QString& filters,
                 QFileDialog::AcceptMode mode, QFileDialog::FileMode files) {
    QFileDialog dialog(parent, caption, start, filters);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(files);
    prepare_file_dialog(dialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}
}  // namespace

QString ask_save_file(QWidget* parent, const QString& caption, const QString& default_name, const QString& filters) {
    return ask_file(parent, caption, default_name, filters, QFileDialog::AcceptSave, QFileDialog::AnyFile);
}

QString ask_open_file(QWidget* parent, const QString& caption, const QString& filters) {
    return ask_file(parent, caption, QString(), filters, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
}
