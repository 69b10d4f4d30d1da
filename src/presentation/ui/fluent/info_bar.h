#pragma once

// Message bars: a short title and content shown at a corner of a page that
// delete themselves after their duration or on their close button. Calls in
// quick succession each show a bar of their own, stacked below one another.
//
// A bar is a direct child of the page and stays above its content (also on a
// scroll area, where it keeps its corner while the content scrolls). A page
// inside a scroll host shows its bars in the host's visible part: they follow
// the viewport, not the page. It can be made while the page is hidden or
// still unsized: it places itself again on every show, move and resize of the
// page and its viewport.
//
// A page shows at most kMaxBars per position: a newer bar closes the oldest.
// Long content wraps up to kMaxLines and the bar grows; beyond that it is cut
// with an ellipsis and the whole text is in the content's tooltip.
//
// A bar at InfoBarPosition::NONE is placed by its parent's layout instead, as
// any widget: it covers nothing, takes the layout's width and is as tall as
// its whole content (or the lines setMaxLines allows).

#include <QFrame>

class QBoxLayout;
class QLabel;
class QToolButton;
class QTimer;

enum class InfoBarPosition { TOP, TOP_RIGHT, NONE };

class InfoBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Info, Success, Warning, Error };

    // Shows a bar at once; a duration below 0 keeps it until it is closed.
    static InfoBar* create(Kind kind, const QString& title, const QString& content,
                           Qt::Orientation orient = Qt::Horizontal, bool isClosable = true,
                           InfoBarPosition position = InfoBarPosition::TOP_RIGHT, int duration = 1000,
                           QWidget* parent = nullptr);
    static InfoBar* info(const QString& title, const QString& content, Qt::Orientation orient = Qt::Horizontal,
                         bool isClosable = true, InfoBarPosition position = InfoBarPosition::TOP_RIGHT,
                         int duration = 1000, QWidget* parent = nullptr);
    static InfoBar* success(const QString& title, const QString& content, Qt::Orientation orient = Qt::Horizontal,
                            bool isClosable = true, InfoBarPosition position = InfoBarPosition::TOP_RIGHT,
                            int duration = 1000, QWidget* parent = nullptr);
    static InfoBar* warning(const QString& title, const QString& content, Qt::Orientation orient = Qt::Horizontal,
                            bool isClosable = true, InfoBarPosition position = InfoBarPosition::TOP_RIGHT,
                            int duration = 1000, QWidget* parent = nullptr);
    static InfoBar* error(const QString& title, const QString& content, Qt::Orientation orient = Qt::Horizontal,
                          bool isClosable = true, InfoBarPosition position = InfoBarPosition::TOP_RIGHT,
                          int duration = 1000, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QString title() const { return title_; }
    QString content() const { return content_; }
    Qt::Orientation orient() const { return orient_; }
    bool isClosable() const { return closable_; }
    InfoBarPosition position() const { return position_; }
    int duration() const { return duration_; }
    QToolButton* closeButton() const { return closeButton_; }

    // Closes the bar and deletes it.
    void dismiss();
    // Replaces the content (the bar keeps its place and fits the new text) and
    // starts its duration over.
    void setContent(const QString& content);
    // Replaces the title; the bar fits it.
    void setTitle(const QString& title);
    // Adds a widget (e.g. a link button) after the text.
    void addWidget(QWidget* widget);
    // The content as shown: whole, or cut to kMaxLines.
    QString shownContent() const;
    // The whole content where it is cut, else empty.
    QString contentToolTip() const;
    // In a layout (InfoBarPosition::NONE): shows at most `lines` lines of the
    // content at the bar's width, the last cut with an ellipsis and the whole
    // text in the tooltip; 0 (the default) shows it whole.
    void setMaxLines(int lines);
    int maxLines() const { return maxLines_; }
    // How many lines the content shows at the bar's width.
    int shownLines() const;

    // A file path for a bar's content: elided in the middle where it is long
    // (the caller puts the whole path in the bar's tooltip).
    static QString elidePath(const QString& path);

    // Bars keep clear of `area` (a page's toolbar), starting below it while it
    // is in view.
    static void keepClearOf(QWidget* page, QWidget* area);
    // Bars stay above `area` (a page's toolbar, with the page's list below it):
    // a bar that would reach it shows fewer lines of its content (cut with an
    // ellipsis, whole in the tooltip) and closes the oldest ones, the newest
    // always shown. Where the room above is too small for a bar, keepClearOf holds.
    static void keepAbove(QWidget* page, QWidget* area);
    // Bars stay inside the page (a small window): a stack that would run past
    // its bottom edge closes the oldest ones, the newest always shown.
    static void keepInside(QWidget* page);

    // Distance from the page's edges and between stacked bars.
    static constexpr int kMargin = 24;
    static constexpr int kSpacing = 10;
    static constexpr int kMaxBars = 3;
    static constexpr int kMaxLines = 4;

    // In a layout (InfoBarPosition::NONE): as tall as its text at the width it has.
    QSize sizeHint() const override;

protected:
    InfoBar(Kind kind, const QString& title, const QString& content, Qt::Orientation orient, bool isClosable,
            InfoBarPosition position, int duration, QWidget* parent);
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Sized for the parent, its content cut beyond `maxLines`.
    void fitToParent(int maxLines = kMaxLines);
    void watch(QWidget* parent);
    void startTimer();
    // Places every live bar of the parent, per position, in creation order.
    static void relayout(QWidget* parent);
    // Hidden and gone at the next turn, without laying the others out again.
    void drop_();
    // Fitted again after a change of its text or widgets.
    void refit_();
    // In a layout: the content as setMaxLines allows it at the label's width.
    void fitShownLines_();

    Kind kind_;
    QString title_;
    QString content_;
    Qt::Orientation orient_;
    bool closable_;
    InfoBarPosition position_;
    int duration_;
    bool dismissed_ = false;
    int maxLines_ = 0;
    QLabel* titleLabel_ = nullptr;
    QLabel* contentLabel_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    QBoxLayout* outer_ = nullptr;
    QTimer* timer_ = nullptr;
};
