/*
 * Resolves where the program lives, turns relative resource paths into full ones, and pushes name,
 * version and icon into Qt and the Windows shell. Icon loading goes through app_resource_path, and
 * so through program_folder, on every call, with no cached state. The two icon setters build their
 * own icon and leave the target unchanged when no icon file was found.
 */
#include "src/core/app_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSize>

#ifdef Q_OS_WIN
#include <windows.h>
#include <QLibrary>
#endif

QString program_folder() {
    QString dir;
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath();
    } else {
        // Before the application object exists: ask the system for our executable.
        QFileInfo exe(QStringLiteral("/proc/self/exe"));
        // Without a readable /proc entry the working directory stands in for the executable's
        // folder.
        dir = exe.exists() ? QFileInfo(exe.symLinkTarget()).absolutePath() : QDir::currentPath();
    }
    // canonicalFilePath resolves symbolic links but is empty for a path that does not exist; the
    // absolute path is then used.
    return QFileInfo(dir).canonicalFilePath().isEmpty() ? QFileInfo(dir).absoluteFilePath()
                                                        : QFileInfo(dir).canonicalFilePath();
}

QString app_root_path() {
    // The program is not shipped in a self-unpacking form, so the root is its own folder.
    return program_folder();
}

QString app_resource_path(const QString& relative_path) {
    if (QDir::isAbsolutePath(relative_path)) return relative_path;
    QString root = app_root_path();
    // A root of "/" already ends in a slash, so it is not doubled.
    if (!root.endsWith('/')) root += '/';
    return root + relative_path;  // ".." parts stay as written
}

QIcon get_app_icon() {
    QIcon icon;
    for (const auto& [edge, relative] : APP_ICON_RASTER_RELATIVE_PATHS) {
        const QString path = app_resource_path(relative);
        // Skipping absent files keeps the icon null when none exists, which the callers test with
        // isNull.
        if (QFileInfo::exists(path)) icon.addFile(path, QSize(edge, edge));
    }
    for (const char* relative : {APP_ICON_ICO_RELATIVE_PATH, APP_ICON_SVG_RELATIVE_PATH}) {
        const QString path = app_resource_path(QString::fromUtf8(relative));
        if (QFileInfo::exists(path)) icon.addFile(path);
    }
    return icon;
}

namespace {
// Works for slots and invokable methods, which are found by normalized signature, e.g.
// "setIcon(QIcon)"; a target without one yields false. The direct connection runs the method
// before returning.
bool invoke_with_icon(QObject* target, const char* method, const QIcon& icon) {
    const QMetaObject* meta = target->metaObject();
    const QByteArray signature = QByteArray(method) + "(QIcon)";
    if (meta->indexOfMethod(signature.constData()) < 0) return false;
    return QMetaObject::invokeMethod(target, method, Qt::DirectConnection, Q_ARG(QIcon, icon));
}
}  // namespace

QIcon apply_window_icon(QObject* window) {
    QIcon icon = get_app_icon();
    if (icon.isNull() || !window) return icon;
    // Widgets expose the icon as the writable property windowIcon.
    const QMetaObject* meta = window->metaObject();
    int prop = meta->indexOfProperty("windowIcon");
    // The property is preferred; other objects, or a read-only property, fall back to an invokable
    // setWindowIcon.
    if (prop >= 0 && meta->property(prop).isWritable())
        window->setProperty("windowIcon", icon);
    else
        invoke_with_icon(window, "setWindowIcon", icon);
    // A window that draws its own title bar keeps it as the child "titleBar".
    if (QObject* title_bar = window->findChild<QObject*>(QStringLiteral("titleBar"), Qt::FindDirectChildrenOnly))
        invoke_with_icon(title_bar, "setIcon", icon);
    return icon;
}

bool configure_windows_app_user_model_id() {
#ifdef Q_OS_WIN
    using Fn = long(__stdcall*)(const wchar_t*);
    auto fn =
        reinterpret_cast<Fn>(QLibrary::resolve(QStringLiteral("shell32"), "SetCurrentProcessExplicitAppUserModelID"));
    if (!fn) return false;
    const std::wstring id = QString::fromUtf8(APP_USER_MODEL_ID).toStdWString();
    // The shell call returns an HRESULT, where 0 is S_OK.
    return fn(id.c_str()) == 0;
#else
    return false;
#endif
}

void configure_qt_application_metadata(QGuiApplication& app) {
    // QSettings and QStandardPaths derive default locations from the application and organization
    // names, so changing these strings moves them.
    QCoreApplication::setApplicationName(QString::fromUtf8(APP_DISPLAY_NAME));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(APP_DISPLAY_NAME));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    QCoreApplication::setOrganizationName(QString::fromUtf8(APP_ORGANIZATION_NAME));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_USER_MODEL_ID));
    QIcon icon = get_app_icon();
    if (!icon.isNull()) app.setWindowIcon(icon);
}
