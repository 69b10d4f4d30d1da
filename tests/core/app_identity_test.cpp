/*
 * Checks the program's names, its root and resource paths, the icon built from logo files on disk,
 * and the metadata set on the running QApplication. The icon cases copy logos from the source tree
 * to the folder where the lookup expects them and remove them at the end of the scope, so each
 * case starts from a known set. A small QObject stands in for a custom title bar and records the
 * icon it receives. The metadata test needs an existing QApplication, since it configures the
 * current instance.
 */
#include "src/core/app_identity.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A window that draws its own title bar, like the main window.
class TitleBar : public QObject {
    Q_OBJECT
public:
    QIcon icon;
    // Q_INVOKABLE makes the method callable by name through the meta-object, which matters because
    // this class is local to the test and its type is unknown elsewhere.
    Q_INVOKABLE void setIcon(const QIcon& i) { icon = i; }
};

// Puts logo files next to the test executable for the duration of a test.
class LogoFiles {
public:
    explicit LogoFiles(std::initializer_list<const char*> names) {
        // The folder is created even for an empty list, so the case without logos runs with the
        // folder present and no file added.
        QDir(app_root_path()).mkpath("resources/logo");
        for (const char* n : names) {
            QFile::copy(QString(VK_SOURCE_DIR "/resources/logo/") + n,
                        app_resource_path(QString("resources/logo/") + n));
            // The target path is kept so that the destructor can delete the copy; a logo left
            // behind would change the result of the cases that expect none.
            created_.push_back(app_resource_path(QString("resources/logo/") + n));
        }
    }
    ~LogoFiles() {
        for (const auto& f : created_) QFile::remove(f);
    }

private:
    std::vector<QString> created_;
};

}  // namespace

TEST(AppIdentity, NamesAndPaths) {
    EXPECT_STREQ(APP_DISPLAY_NAME, "Varnholt-Korvelin V1.5.2");
    // The display name is the executable name, " V" and the version, so the three constants have
    // to change together.
    EXPECT_EQ(QString(APP_DISPLAY_NAME), QString("%1 V%2").arg(APP_EXECUTABLE_NAME, APP_VERSION));
    EXPECT_EQ(app_root_path(), QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    // An absolute path comes back unchanged. A relative one is appended to the root as written,
    // with its dot segments kept.
    EXPECT_EQ(app_resource_path("/abs/logo.svg"), "/abs/logo.svg");
    EXPECT_EQ(app_resource_path("../x/./y"), app_root_path() + "/../x/./y");
    EXPECT_FALSE(configure_windows_app_user_model_id());
}

TEST(AppIdentity, IconFromWhateverLogoFilesExist) {
    {
        LogoFiles none({});
        EXPECT_TRUE(get_app_icon().isNull());
        QWidget w;
        QIcon before = w.windowIcon();
        EXPECT_TRUE(apply_window_icon(&w).isNull());
        // Equal cache keys mean the window still has its former icon: with no logo found,
        // apply_window_icon returns a null icon and doesn't overwrite what was there.
        EXPECT_EQ(w.windowIcon().cacheKey(), before.cacheKey());
    }
    {
        LogoFiles svg({"logo.svg"});
        QIcon icon = get_app_icon();
        EXPECT_FALSE(icon.isNull());
        // An icon can be non-null and still draw nothing, so a real 32 pixel rendering is
        // requested from the SVG.
        EXPECT_FALSE(icon.pixmap(32, 32).isNull());
    }
    {
        LogoFiles both({"logo.svg", "logo.ico"});
        QWidget w;
        auto* bar = new TitleBar();
        bar->setObjectName("titleBar");
        // The window becomes the owner and deletes the bar. Name and parent are set before the
        // icon is applied, so the bar is already in place as a child at that point.
        bar->setParent(&w);
        QIcon icon = apply_window_icon(&w);
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(w.windowIcon().isNull());
        EXPECT_FALSE(bar->icon.isNull()) << "the title bar gets the icon too";
    }
}

TEST(AppIdentity, ApplicationMetadata) {
    LogoFiles none({});
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    configure_qt_application_metadata(*app);
    EXPECT_EQ(QCoreApplication::applicationName(), "Varnholt-Korvelin V1.5.2");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Varnholt-Korvelin V1.5.2");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.5.2");
    EXPECT_EQ(QCoreApplication::organizationName(), "Korvelin");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "Selvane.Dravenor");
}

#include "app_identity_test.moc"
