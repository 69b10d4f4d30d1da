#pragma once

// The navigation window: a top-level window with a navigation bar down its
// left side (a top group in registration order, a bottom group at its foot)
// and a page area showing one page at a time. A page is registered under its
// object name, which is its route key; no widget of the window itself ever
// carries a route key as object name, so findChild(key) finds the page.

#include "src/presentation/ui/fluent/fluent_icon.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

enum class NavigationItemPosition { TOP, BOTTOM };

// One icon-and-text entry of the navigation bar.
class NavigationItem : public QAbstractButton {
    Q_OBJECT
public:
    NavigationItem(FluentIcon icon, const QString& text, const QString& routeKey, QWidget* parent = nullptr);

    QString routeKey() const { return routeKey_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QSize sizeHint() const override { return {204, 38}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString routeKey_;
    bool selected_ = false;
    bool hover_ = false;
};

class NavigationInterface : public QWidget {
    Q_OBJECT
public:
    explicit NavigationInterface(QWidget* parent = nullptr);

    // Adds an item; the item's own object name is never the route key.
    NavigationItem* addItem(const QString& routeKey, FluentIcon icon, const QString& text,
                            NavigationItemPosition position);
    // Marks the item of `routeKey` and unmarks every other; an unknown key changes nothing.
    void setCurrentItem(const QString& routeKey);
    QString currentRouteKey() const;
    QStringList routeKeys(NavigationItemPosition position) const;
    QString itemText(const QString& routeKey) const;
    NavigationItem* item(const QString& routeKey) const;
    // The window's icon and title above the items.
    void setHeader(const QIcon& icon, const QString& title);
    QString headerText() const;

Q_SIGNALS:
    void itemClicked(const QString& routeKey);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* headerIcon_ = nullptr;
    QLabel* headerText_ = nullptr;
    QVBoxLayout* topLayout_ = nullptr;
    QVBoxLayout* bottomLayout_ = nullptr;
    QList<NavigationItem*> topItems_;
    QList<NavigationItem*> bottomItems_;
};

class FluentWindow : public QWidget {
    Q_OBJECT
public:
    explicit FluentWindow(QWidget* parent = nullptr);

    // False (and nothing added) when the page has no object name or its key is taken.
    bool addSubInterface(QWidget* page, FluentIcon icon, const QString& text,
                         NavigationItemPosition position = NavigationItemPosition::TOP);
    // Shows the page and marks its item.
    void switchTo(QWidget* page);
    NavigationInterface* navigationInterface() const { return navigation_; }
    QWidget* currentPage() const;
    // Holds one scroll host per page (the page is the host's widget).
    QStackedWidget* stackedWidget() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The page's scroll host in the stack, or null for a page not registered here.
    QWidget* hostOf(QWidget* page) const;

    NavigationInterface* navigation_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};
