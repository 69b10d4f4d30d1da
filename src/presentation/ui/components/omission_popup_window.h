#pragma once

// 遗漏提醒弹窗: the one persistent window that collects the omission alert
// messages of the run, newest first. It is never modal and stays on top;
// closing or minimising it only puts it away, and the next message brings it
// back with the earlier ones below, where the user left it, in this run and
// the next. It first appears in the bottom-right corner of the available area
// (above the taskbar or tray), its frame inside it. It never takes the focus
// or the activation from the window the user works in, and a click that lands
// on it just as it appears, meant for what it now covers, does nothing. While
// a modal dialog of the program is open it stays behind, so that it never
// covers the dialog. Texts can be selected and copied.

#include "src/application/notification/i_omission_popup_window.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QScreen;
class QScrollArea;
class QVBoxLayout;

class OmissionPopupWindow : public QWidget, public IOmissionPopupWindow {
    Q_OBJECT
public:
    // Entries kept; older ones leave at the bottom.
    static constexpr int MAX_ENTRIES = 200;

    // The window of the process, created without parent on first use.
    static OmissionPopupWindow& instance();

    void add_message(const QString& title, const QString& message, const OmissionAlertPayload& payload) override;

    int entry_count() const;
    // The texts of the entries, newest first ("title\nmessage").
    QStringList entry_texts() const;
    void clear_entries();
    // Every entry as plain text, newest first.
    QString all_text() const;

    // How long after it appears a click on it is taken for one aimed at what it covers.
    static constexpr int kClickGuardMs = 500;

    // Space between the frame and the available area's edges in the corner.
    static constexpr int kCornerGap = 16;
    // The window's size on a screen whose available area is `available`: its
    // own where that is small beside the area, else a share of it.
    static QSize fitted_size(const QRect& available);

    // The program has one window, instance(); tests build more to stand for a later run.
    explicit OmissionPopupWindow(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* _make_entry(const QString& title, const QString& message, const OmissionAlertPayload& payload);
    void _update_header();
    // A minimised window becomes a hidden one that no longer is minimised.
    void _withdraw_minimised();
    // Its first place in the run: where the user left it in an earlier one
    // (kept in the user settings), whole on the screen; else the corner.
    void _place_on_screen();
    QScreen* _home_screen() const;
    QPoint _home_position(const QRect& area, const QSize& outer) const;
    void _save_place();
    // The window manager frames the window after it is shown: placed with the
    // frame's real size once it is known.
    void _place_with_known_frame();
    QMargins _frame_margins() const;
    void _copy_all();
    // On top of other windows unless a modal dialog is open.
    void _follow_modal_dialogs();
    // It has just appeared (shown, or on top again) over what the user may be clicking.
    void _appeared();
    bool _just_appeared() const;
    // Whether a mouse event of the window is one of a click that came too soon.
    bool _drops_click(QObject* watched, QEvent* event);

    QLabel* _count_label = nullptr;
    QPushButton* _copy_button = nullptr;
    QPushButton* _clear_button = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QLabel* _empty_label = nullptr;
    bool _placed = false;
    // The place in the user settings.
    std::optional<QPoint> _saved_place;
    // Placed before the window manager framed it.
    bool _awaiting_frame = false;
    // When it last appeared, on the program's clock.
    QDateTime _appeared_at;
    // A press was dropped: so is the rest of that click.
    bool _dropping_press = false;
};
