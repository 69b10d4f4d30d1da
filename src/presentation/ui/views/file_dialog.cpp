/*
 * Builds Qt's file dialog with Chinese type names, localised sizes and times, and columns wide
 * enough for them, then runs it to get one path. Both public questions go through ask_file, which
 * makes a dialog on the stack, lets prepare_file_dialog dress it, and waits for the user. The icon
 * provider and the proxy model hang on the dialog as children, so they live as long as it does.
 */
#include "src/presentation/ui/views/file_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

namespace {

class ChineseFileTypes : public QFileIconProvider {
public:
    // The order of the tests decides the name: a drive's root is a directory too, so it is asked
    // about first. A link whose target is gone is neither, and gets its own name before the suffix
    // is looked at. Only the part after the last dot counts: "a.tar.gz" gives "GZ 文件", a name
    // without a suffix plain "文件".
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
    // Held by value because an icon provider is no QObject and setIconProvider takes no ownership;
    // the holder ties its life to the dialog.
    ChineseFileTypes types;
};

// The columns of the dialog's detail view.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// Steps by 1024 with one decimal: 12595 bytes become 12.3 kB.
QString size_text(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }
QString time_text(const QDateTime& time) { return QLocale().toString(time, QLocale::ShortFormat); }

// Qt's file list writes sizes and times in the system's locale, whatever the
// program speaks: they are written again in the program's own (Chinese,
// installed at start), "12.3 kB" and "2026/12/27 10:57".
class LocalisedFileList : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the shown text of the two columns is replaced; other roles, columns and source models
    // get the base answer.
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid() ||
            (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        // The file model understands only its own indexes, so the proxy's index is translated
        // before it is asked.
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDateColumn) return time_text(files->lastModified(source));
        return files->isDir(source) ? QString() : size_text(files->size(source));
    }
};

}  // namespace

void prepare_file_dialog(QFileDialog& dialog) {
    auto* holder = new FileTypesHolder(&dialog);
    dialog.setIconProvider(&holder->types);
    dialog.setProxyModel(new LocalisedFileList(&dialog));
    dialog.resize(860, 520);
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // A size and a time at their widest, as the file list writes them.
        const QString widest = time_text(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)));
        const QFontMetrics metrics(tree->font());
        // 1023 MB is the last whole figure before the unit turns to GB, so it has the most digits;
        // the product still fits an int. The 32 pixels are room beyond the text.
        tree->header()->resizeSection(kSizeColumn, metrics.horizontalAdvance(size_text(1023 * 1024 * 1024)) + 32);
        tree->header()->resizeSection(kTypeColumn, metrics.horizontalAdvance(QStringLiteral("CSV 文件")) + 32);
        tree->header()->resizeSection(kDateColumn, metrics.horizontalAdvance(widest) + 32);
    }
    // The places on the left as wide as their longest name.
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    // setSizes below gives exactly two widths, so another number of panes is left alone.
    if (sidebar && splitter && splitter->count() == 2) {
        const int needed = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() +
                           sidebar->verticalScrollBar()->sizeHint().width() + 8;
        // The sidebar is widened where needed, never narrowed: with 180 needed and 120 present in
        // the 860 wide dialog, the panes get 180 and 680.
        const int side = std::max(needed, splitter->sizes().value(0));
        splitter->setSizes({side, std::max(1, dialog.width() - side)});
    }
}

namespace {
QString ask_file(QWidget* parent, const QString& caption, const QString& start, const QString& filters,
                 QFileDialog::AcceptMode mode, QFileDialog::FileMode files) {
    QFileDialog dialog(parent, caption, start, filters);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(files);
    prepare_file_dialog(dialog);
    // exec() runs its own event loop and returns when the dialog closes; a cancelled one yields an
    // empty path.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}
}  // namespace

// AnyFile admits a name that does not exist yet; default_name goes in as the start path.
QString ask_save_file(QWidget* parent, const QString& caption, const QString& default_name, const QString& filters) {
    return ask_file(parent, caption, default_name, filters, QFileDialog::AcceptSave, QFileDialog::AnyFile);
}

QString ask_open_file(QWidget* parent, const QString& caption, const QString& filters) {
    return ask_file(parent, caption, QString(), filters, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
}
