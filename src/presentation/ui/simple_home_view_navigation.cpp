// The four action buttons: open the full window, three of them at a page.

#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/show_in_front.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/simple_home_view_log.h"

using simple_home::kLog;

// The string must be the target page's object name or navigation key, since
// _navigate_main_window() looks it up as given.
void SimpleHomeView::_on_view_history_clicked() {
    kLog.info("查看历史");
    _open_main_window(QStringLiteral("HistoryVerifyWidget"));
}

void SimpleHomeView::_on_listening_task_clicked() {
    kLog.info("监听任务 - 打开遗漏监听页面");
    _open_main_window(QStringLiteral("NoticeWidget"));
}

void SimpleHomeView::_on_add_task_clicked() {
    kLog.info("添加任务");
    _open_main_window();
}

void SimpleHomeView::_on_setting_clicked() {
    kLog.info("软件设置");
    _open_main_window(QStringLiteral("SettingsView"));
}

// An absent or empty name only brings the window up. The two steps fail apart: an error while
// opening ends the call before any navigation, while an error during navigation is logged and
// leaves the window open.
void SimpleHomeView::_open_main_window(const std::optional<QString>& navigate_to) {
    try {
        // The window is made on the first press, by main_window_provider_ when one is set, and
        // reused while main_window stays set.
        if (!main_window) main_window = main_window_provider_ ? main_window_provider_() : new MainWindow(container);
        if (!main_window) return;
        show_in_front(main_window);
    } catch (const std::exception& e) {
        // A slot cannot let the error out: the press ends here and the next one tries again.
        kLog.error(std::string("打开主窗口失败: ") + e.what(), true);
        return;
    }
    if (navigate_to && !navigate_to->isEmpty()) {
        try {
            _navigate_main_window(*navigate_to);
            kLog.info("导航到页面: " + navigate_to->toStdString());
        } catch (const std::exception& e) {
            kLog.error("导航到 " + navigate_to->toStdString() + " 失败: " + e.what(), true);
        }
        return;
    }
    kLog.info("打开主窗口");
}

// Looks for a widget with this object name at any depth below the window. If there is none, the
// name goes to the navigation interface as an item key. The result is false only when there is no
// window.
bool SimpleHomeView::_navigate_main_window(const QString& navigate_to) {
    if (!main_window) return false;
    if (QWidget* page = main_window->findChild<QWidget*>(navigate_to)) {
        main_window->switchTo(page);
        return true;
    }
    main_window->navigationInterface()->setCurrentItem(navigate_to);
    return true;
}
