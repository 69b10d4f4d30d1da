#pragma once

// A thin Fluent progress bar. With the range 0..0 it shows a busy bar: a
// segment that runs along the track while the bar is visible.

#include <QProgressBar>

class QVariantAnimation;

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    bool isBusy() const { return minimum() == 0 && maximum() == 0; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateBusyAnimation();

    QVariantAnimation* busy_ = nullptr;
    qreal busyPos_ = 0.0;
};
