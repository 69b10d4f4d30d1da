// Batch results as text files: one folder per save under "分割", one folder
// per split type in it, one file per group; and opening the last save's folder.

#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/clock.h"
#include "ui_golden_split_widget.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

namespace {
// Writes a batch of split results to disk and opens the folder of the last save. A save first
// claims a fresh run folder, then makes one folder per split type and writes each group through
// write_text. The helpers report failure by throwing, and _save_batch_results_to_files turns that
// into a log entry and an empty result. Opening works from last_saved_dir alone and checks that
// the folder still exists.
const Logger kLog = get_logger("src.presentation.ui.views.golden_split_widget");

// A relative path, so it lies under the process's working directory.
const QString kBaseFolder = QStringLiteral("分割");

#ifdef Q_OS_WIN
// Files are opened without QIODevice::Text, so nothing translates line ends and the platform's own
// must be written out.
const QString kLineBreak = QStringLiteral("\r\n");
#else
const QString kLineBreak = QStringLiteral("\n");
#endif

// A new run folder named after the moment; a second save within the same
// second gets "_2", "_3" … so no save ever writes into another's folder.
QString make_run_folder(const QString& stamp) {
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(kBaseFolder)) throw std::runtime_error("无法创建目录: " + kBaseFolder.toStdString());
    const QDir base(kBaseFolder);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString name = attempt == 1 ? stamp : stamp + QStringLiteral("_") + QString::number(attempt);
        // mkdir fails on an existing name, so creating the folder is also the test that the name
        // is free.
        if (base.mkdir(name)) return QDir(kBaseFolder).filePath(name);
        // The name is not taken, so mkdir failed for another reason, such as missing rights, and
        // further suffixes would not help.
        if (!base.exists(name)) throw std::runtime_error("无法创建目录: " + base.filePath(name).toStdString());
    }
    throw std::runtime_error("无法创建目录: " + base.filePath(stamp).toStdString());
}

void write_text(const QString& path, const QString& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("无法写入文件 " + path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray bytes = content.toUtf8();
    // The size is compared in UTF-8 bytes, not characters. flush is checked too, because write may
    // only fill a buffer and a full disk then shows up here.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("无法写入文件 " + path.toStdString() + ": " + file.errorString().toStdString());
}
}  // namespace

// Returns the run folder with native separators, or nullopt after a failure. Files written before
// the failure stay on disk.
std::optional<QString> GoldenSplitWidget::_save_batch_results_to_files(const BatchSplitResult& batch_results) {
    try {
        const QString stamp = app_clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        const QString save_dir = make_run_folder(stamp);
        for (const auto& [split_type, groups] : batch_results) {
            const QString split_dir = QDir(save_dir).filePath(split_type);
            if (!QDir().mkpath(split_dir)) throw std::runtime_error("无法创建目录: " + split_dir.toStdString());
            // File names count from 1: groups[0] goes to 组1.txt.
            for (size_t i = 0; i < groups.size(); ++i)
                write_text(
                    QDir(split_dir).filePath(QStringLiteral("组") + QString::number(i + 1) + QStringLiteral(".txt")),
                    group_text_(groups[i], kLineBreak));
            kLog.info("已保存 " + split_type + ": " + QString::number(groups.size()) + " 组到 " +
                      QDir::toNativeSeparators(split_dir));
        }
        const QString shown = QDir::toNativeSeparators(save_dir);
        kLog.info("批量分割结果已全部保存到: " + shown);
        return shown;
    } catch (const std::exception& e) {
        kLog.exception("保存批量分割结果失败: " + std::string(e.what()));
        return std::nullopt;
    }
}

// Each refusal has its own message: no save yet, folder gone, or the desktop declined. The path is
// made absolute for the URL because the base folder is relative.
void GoldenSplitWidget::_on_open_save_dir_clicked() {
    if (!last_saved_dir || last_saved_dir->isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("没有可打开的目录"), 2000);
        return;
    }
    // Undoes the native separators that the save put into the path it returned.
    const QFileInfo folder(QDir::fromNativeSeparators(*last_saved_dir));
    if (!folder.exists()) {
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"), QStringLiteral("目录不存在: ") + *last_saved_dir,
                 2000);
        return;
    }
    // Handed to the desktop's file manager without waiting for it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath()))) {
        const QString error = QStringLiteral("系统未能打开 ") + *last_saved_dir;
        kLog.error("打开目录失败: " + error);
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("打开失败"), QStringLiteral("无法打开目录: ") + error,
                 2000);
        return;
    }
    kLog.info("已打开目录: " + *last_saved_dir);
}
