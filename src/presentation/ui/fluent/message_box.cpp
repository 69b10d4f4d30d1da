#include "src/presentation/ui/fluent/message_box.h"

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/text_inputs.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {
std::function<int(MessageBoxBase*)>& exec_hook() {
    static std::function<int(MessageBoxBase*)> hook;
    return hook;
}
}  // namespace

MessageBoxBase::MessageBoxBase(QWidget* parent) : QDialog(parent) {
    // Some window managers (openbox) give every framed dialog minimise and
    // maximise buttons whatever it asks for; the box frames itself instead,
    // its title being the first line of its content.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("MessageBoxBase"));
    setAttribute(Qt::WA_StyledBackground);
    // Page sheets cascade into a dialog with a parent: its own sheet decides its look.
    setStyleSheet(
        QStringLiteral("#MessageBoxBase{background-color:#ffffff;border:1px solid #c8c8c8;}"
                       "#messageBoxPanel{background-color:#ffffff;border:none;}"
                       "#messageBoxButtonGroup{background-color:#f3f3f3;border:none;border-top:1px solid #e5e5e5;}"));

    auto* outer = new QVBoxLayout(this);
    // Room for the frame drawn by the sheet.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    widget_ = new QFrame(this);
    widget_->setObjectName(QStringLiteral("messageBoxPanel"));
    viewLayout_ = new QVBoxLayout(widget_);
    viewLayout_->setContentsMargins(24, 24, 24, 24);
    viewLayout_->setSpacing(12);
    outer->addWidget(widget_, 1);

    buttonGroup_ = new QFrame(this);
    buttonGroup_->setObjectName(QStringLiteral("messageBoxButtonGroup"));
    auto* buttons = new QHBoxLayout(buttonGroup_);
    buttons->setContentsMargins(24, 20, 24, 20);
    buttons->setSpacing(12);
    yesButton_ = new PrimaryPushButton(QStringLiteral("确定"), buttonGroup_);
    yesButton_->setObjectName(QStringLiteral("yesButton"));
    cancelButton_ = new PushButton(QStringLiteral("取消"), buttonGroup_);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    yesButton_->setMinimumWidth(120);
    cancelButton_->setMinimumWidth(120);
    yesButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(yesButton_, 1);
    buttons->addWidget(cancelButton_, 1);
    outer->addWidget(buttonGroup_);

    connect(yesButton_, &QPushButton::clicked, this, [this] { onYesClicked(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { onCancelClicked(); });
}

void MessageBoxBase::setExecHookForTests(std::function<int(MessageBoxBase*)> hook) { exec_hook() = std::move(hook); }

int MessageBoxBase::exec() {
    if (exec_hook()) {
        const int answer = exec_hook()(this);
        setResult(answer);
        return answer;
    }
    return QDialog::exec();
}

void MessageBoxBase::onYesClicked() { accept(); }
void MessageBoxBase::onCancelClicked() { reject(); }

void MessageBoxBase::keyPressEvent(QKeyEvent* event) {
    // QDialog would call reject() directly and skip closeEvent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QPoint MessageBoxBase::placement(const QRect& window, const QSize& size, const QRect& screen) {
    // Centred; pulled inside the window where it is larger than the box, then onto the screen.
    const auto fit = [](int start, int length, int room_start, int room_length) {
        return std::clamp(start, room_start, std::max(room_start, room_start + room_length - length));
    };
    int x = window.left() + (window.width() - size.width()) / 2;
    int y = window.top() + (window.height() - size.height()) / 2;
    if (size.width() <= window.width()) x = fit(x, size.width(), window.left(), window.width());
    if (size.height() <= window.height()) y = fit(y, size.height(), window.top(), window.height());
    if (!screen.isEmpty()) {
        x = fit(x, size.width(), screen.left(), screen.width());
        y = fit(y, size.height(), screen.top(), screen.height());
    }
    return {x, y};
}

QPoint MessageBoxBase::withinReach(const QRect& box, const QRect& area) {
    if (area.isEmpty()) return box.topLeft();
    const int keep_width = std::min(kReachable.width(), box.width());
    const int keep_height = std::min(kReachable.height(), box.height());
    // Never above the area's top: the strip is the box's top.
    return {std::clamp(box.left(), area.left() + keep_width - box.width(), area.right() + 1 - keep_width),
            std::clamp(box.top(), area.top(), std::max(area.top(), area.bottom() + 1 - keep_height))};
}

QRect MessageBoxBase::availableArea_() const {
    const QRect box = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(QPoint(box.center().x(), box.top()));
    if (!screen) screen = this->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void MessageBoxBase::place_() {
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = host ? host->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QRect over = host && host->isVisible() ? host->geometry() : available;
    // The box has no frame: its own geometry is all the window system shows.
    move(placement(over, size(), available));
}

void MessageBoxBase::showEvent(QShowEvent* event) {
    // Instead of QDialog's placement, which guesses a title bar the box does not have.
    if (!event->spontaneous() && !testAttribute(Qt::WA_Moved)) {
        place_();
        setAttribute(Qt::WA_Moved, false);  // placed, not moved: the next show places it again
    }
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        opened_at_ = geometry().topLeft();
        if (QWindow* window = windowHandle()) window->installEventFilter(this);
    }
}

bool MessageBoxBase::eventFilter(QObject* watched, QEvent* event) {
    // A window manager (openbox) takes a new window into a frame it makes at
    // the screen's corner and moves that frame to the window's place after;
    // Qt may read the box's position in between, and a box without a title
    // bar is not told it again: popups, drags and resizes would then start
    // from the corner. Asked for its place again, the window manager answers
    // with where the box is.
    if (watched == windowHandle() && event->type() == QEvent::Expose && opened_at_ && windowHandle()->isExposed()) {
        const QPoint where = *std::exchange(opened_at_, std::nullopt);
        if (windowHandle()->position() != where) windowHandle()->setPosition(where);
    }
    return QDialog::eventFilter(watched, event);
}

void MessageBoxBase::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A box that grows while the window manager is still taking it in is
    // resized by Qt from the position read mid-way (openbox: the screen's
    // corner), which moves it there: it is put back where it was placed.
    if (QWindow* window = windowHandle(); window && isVisible() && window->position() != geometry().topLeft())
        window->setPosition(geometry().topLeft());
}

void MessageBoxBase::mousePressEvent(QMouseEvent* event) {
    // Presses reach the box only where no control takes them: there it is a grip.
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    event->accept();
    if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
    grip_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MessageBoxBase::mouseMoveEvent(QMouseEvent* event) {
    if (!grip_ || !(event->buttons() & Qt::LeftButton)) return QDialog::mouseMoveEvent(event);
    const QRect to(event->globalPosition().toPoint() - *grip_, frameGeometry().size());
    move(withinReach(to, availableArea_()));
    event->accept();
}

void MessageBoxBase::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window manager moves the box where the user drags it (startSystemMove),
    // as far as the pointer goes: it is taken back within reach.
    if (!isVisible()) return;
    const QRect box = frameGeometry();
    const QPoint reachable = withinReach(box, availableArea_());
    if (reachable != box.topLeft()) move(reachable);
}

void MessageBoxBase::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) grip_.reset();
    QDialog::mouseReleaseEvent(event);
}

MessageBox::MessageBox(const QString& title, const QString& content, QWidget* parent) : MessageBoxBase(parent) {
    // A question the program waits for: nothing else takes input meanwhile.
    setModal(true);
    setWindowTitle(title);
    titleLabel_ = new SubtitleLabel(title, widget());
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    contentLabel_ = new BodyLabel(content, widget());
    contentLabel_->setObjectName(QStringLiteral("contentLabel"));
    contentLabel_->setWordWrap(true);
    contentLabel_->setTextFormat(Qt::PlainText);
    // Long lines wrap inside a readable width; explicit breaks stay.
    const QFontMetrics fm(contentLabel_->font());
    int widest = 0;
    for (const QString& line : content.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    contentLabel_->setMinimumWidth(std::clamp(widest + 4, 320, 520));

    textLayout_ = new QVBoxLayout;
    textLayout_->setContentsMargins(0, 0, 0, 0);
    textLayout_->setSpacing(12);
    textLayout_->addWidget(titleLabel_, 0, Qt::AlignTop);
    textLayout_->addWidget(contentLabel_, 0, Qt::AlignTop);
    viewLayout()->addLayout(textLayout_);

    // Callers size the panel from its current size right after construction.
    widget()->adjustSize();
}

IntegerInputBox::IntegerInputBox(const QString& title, const QString& label, int value, int minValue, int maxValue,
                                 int step, QWidget* parent)
    : MessageBox(title, label, parent) {
    spinBox_ = new SpinBox(widget());
    spinBox_->setObjectName(QStringLiteral("valueSpinBox"));
    spinBox_->setRange(minValue, maxValue);
    spinBox_->setSingleStep(step);
    spinBox_->setValue(value);
    spinBox_->selectAll();
    textLayout()->addWidget(spinBox_);
    // The box opens ready to type the number.
    spinBox_->setFocus();
    // Enter in the field answers as the confirm button does.
    yesButton()->setDefault(true);
    widget()->adjustSize();
}

int IntegerInputBox::value() const { return spinBox_->value(); }

int IntegerInputBox::getInt(QWidget* parent, const QString& title, const QString& label, int value, int minValue,
                            int maxValue, int step, bool* ok) {
    IntegerInputBox box(title, label, value, minValue, maxValue, step, parent);
    const bool accepted = box.exec() == QDialog::Accepted;
    if (ok) *ok = accepted;
    return accepted ? box.value() : value;
}
