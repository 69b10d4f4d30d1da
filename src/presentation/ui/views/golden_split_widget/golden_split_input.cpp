// The pool input row: parsing on every change, the count label, paste, the
// three-star preset and clearing.

#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include "src/presentation/ui/components/button_styles.h"

#include "ui_golden_split_widget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace {
// The count text of the largest pool: the label always reserves its width.
const QString kStandardCountText = QStringLiteral("共 1000 个号码");

const QString kCountStyle = QStringLiteral("color: #6b7280; font-size: 13px;");
const QString kErrorStyle = QStringLiteral("color: #ef4444; font-size: 13px; font-weight: 600;");

// Up to this many characters a text is parsed at once on the GUI thread; beyond it typing,
// re-parsing and pasting all turn to the background.
constexpr int kImmediateParseChars = 20'000;

const QString kParsingText = QStringLiteral("正在解析大底…");
const QString kSplitIdleText = QStringLiteral("开始分割");

QString count_text(size_t count) { return QStringLiteral("共 ") + QString::number(count) + QStringLiteral(" 个号码"); }
}  // namespace

// Has to run before _configure_input_action_row, which measures this button. The layout places it
// directly to the right of the paste button.
void GoldenSplitWidget::_add_three_star_preset_button() {
    three_star_preset_btn = new QPushButton(QStringLiteral("3星大底"));
    three_star_preset_btn->setObjectName(QStringLiteral("threeStarPresetBtn"));
    three_star_preset_btn->setMinimumHeight(36);
    three_star_preset_btn->setStyleSheet(
        filled_button_style(QStringLiteral("#ec4899"), QStringLiteral("#db2777"), QStringLiteral("#be185d")));
    const int paste_at = ui->inputActionLayout->indexOf(ui->pasteBtn);
    ui->inputActionLayout->insertWidget(paste_at + 1, three_star_preset_btn);
}

void GoldenSplitWidget::_configure_input_action_row() {
    ui->countLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Reserves room for the longest usual count from the start, so the buttons beside the label
    // stay put as the number grows.
    _fit_count_label_width(kStandardCountText);
    _fit_action_button_width(ui->pasteBtn, 80);
    _fit_action_button_width(three_star_preset_btn, 96);
    _fit_action_button_width(ui->clearBtn, 80);
}

void GoldenSplitWidget::_fit_action_button_width(QPushButton* button, int minimum_width) {
    const int advance = QFontMetrics(button->font()).horizontalAdvance(button->text());
    // The widest of three claims wins: with a minimum of 80, a text 60 wide plus 32 of padding,
    // and a size hint of 90, the button gets 92.
    button->setMinimumWidth(std::max({minimum_width, advance + 32, button->sizeHint().width()}));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GoldenSplitWidget::_fit_count_label_width(const QString& text) {
    ui->countLabel->setMinimumWidth(QFontMetrics(ui->countLabel->font()).horizontalAdvance(text) + 8);
}

void GoldenSplitWidget::on_text_edited_() {
    // Raised before anything else, so a parse still running for the older text no longer matches
    // in apply_parse_ and is dropped.
    ++text_generation_;
    // The whole pool of 1000 numbers is about 4000 characters: that much parses at
    // every keystroke; a larger text once the typing pauses, on the thread pool.
    if (ui->inputTextEdit->document()->characterCount() <= kImmediateParseChars) {
        // A timer left from a larger text would only parse the same short text again.
        parse_timer_->stop();
        _on_input_changed();
        return;
    }
    show_parsing_();
    // Starting a running timer restarts it, so each further edit pushes the parse back.
    parse_timer_->start();
}

// Parses what the input holds now, at once or on the pool by size, and hands the result to
// apply_parse_ together with the generation it was read at.
void GoldenSplitWidget::_on_input_changed() {
    parse_timer_->stop();
    const std::uint64_t generation = text_generation_;
    // characterCount includes the document's closing separator, so 19,999 characters of text are
    // the most that parse at once.
    if (ui->inputTextEdit->document()->characterCount() <= kImmediateParseChars) {
        apply_parse_(GoldenSplitService::parse_numbers(ui->inputTextEdit->toPlainText()), generation);
        return;
    }
    show_parsing_();
    parse_in_background_(ui->inputTextEdit->toPlainText(),
                         [this, generation](const ParsedNumbers& parsed) { apply_parse_(parsed, generation); });
}

// Parses on the thread pool and calls done back on the page's thread. The worker holds only its
// own copy of the text and nothing of the page, so it may outlast the page.
void GoldenSplitWidget::parse_in_background_(QString text, std::function<void(ParsedNumbers)> done) {
    ++parses_running_;
    // A child of the page: gone with it, and with it the hand-back.
    auto* watcher = new QFutureWatcher<ParsedNumbers>(this);
    // Connected before setFuture, so a parse that ends very quickly is still noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done = std::move(done)] {
        --parses_running_;
        const ParsedNumbers parsed = watcher->result();
        watcher->deleteLater();
        done(parsed);
    });
    watcher->setFuture(QtConcurrent::run([text = std::move(text)] { return GoldenSplitService::parse_numbers(text); }));
}

void GoldenSplitWidget::apply_parse_(const ParsedNumbers& parsed, std::uint64_t generation) {
    // The text changed meanwhile: the parse of the newer one follows.
    if (generation != text_generation_) return;
    // Equal to text_generation_ only while the numbers held belong to the text in the input;
    // paste_text_ relies on this.
    parsed_generation_ = generation;
    parse_error_ = parsed.error;
    if (!parsed.error.isEmpty()) {
        // The numbers of an earlier text must not remain beside an error about this one.
        current_numbers.clear();
        const QString error = QStringLiteral("大底错误：") + parsed.error;
        ui->countLabel->setText(error);
        ui->countLabel->setStyleSheet(kErrorStyle);
        ui->countLabel->setToolTip(error);
    } else {
        current_numbers = parsed.numbers;
        _update_count_label();
    }
    // A split asked for during parsing runs now, after an error too. A dropped parse returns
    // before this point, so the request waits for the newer text.
    if (split_when_parsed_) {
        // Cleared before the call, so the split starts once and a later parse does not start it
        // again.
        split_when_parsed_ = false;
        _set_split_button_state(true, kSplitIdleText);
        _on_split_clicked();
    }
}

// Changes only the label. current_numbers keeps the earlier pool until apply_parse_ replaces it.
void GoldenSplitWidget::show_parsing_() {
    ui->countLabel->setText(kParsingText);
    ui->countLabel->setToolTip(QString());
    ui->countLabel->setStyleSheet(kCountStyle);
}

void GoldenSplitWidget::_update_count_label() {
    const QString text = count_text(current_numbers.size());
    ui->countLabel->setText(text);
    ui->countLabel->setToolTip(QString());
    // The sheet first: the reserved width is measured in the count's own font,
    // not in the bold one an error left, or the buttons beside it would move.
    ui->countLabel->setStyleSheet(kCountStyle);
    // A count of 12 is shorter than the standard text and still gets its full width; only a longer
    // text widens the label.
    _fit_count_label_width(text.size() > kStandardCountText.size() ? text : kStandardCountText);
}

void GoldenSplitWidget::_on_paste_clicked() {
    const QString text = QApplication::clipboard()->text();
    // Also the case when the clipboard holds something other than text, such as an image; the
    // input is left alone.
    if (text.isEmpty()) return;
    paste_text_(text);
}

// Replaces the whole input with the text. A caller that wants to paste at the cursor merges first
// through text_with_paste_.
void GoldenSplitWidget::paste_text_(const QString& text) {
    if (text.size() <= kImmediateParseChars) {
        ui->inputTextEdit->setPlainText(text);
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已粘贴剪贴板内容"), 1500);
        return;
    }
    // Parsed first; the input then takes the pool it holds (at most 1000
    // numbers), never the megabytes themselves.
    ui->pasteBtn->setEnabled(false);
    show_parsing_();
    parse_in_background_(text, [this](const ParsedNumbers& parsed) {
        ui->pasteBtn->setEnabled(true);
        if (!parsed.error.isEmpty()) {
            // The input keeps what it held, and the label its state.
            if (parsed_generation_ == text_generation_) {
                // The text is unchanged and already parsed, so no other parse would remove the
                // parsing notice. Applying the held numbers and error again restores the label and
                // releases a waiting split. With a newer text pending, its own parse does this.
                apply_parse_(ParsedNumbers{current_numbers, parse_error_}, text_generation_);
            }
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("大底错误"),
                     parsed.error + QStringLiteral("，请检查后再试"), 3000);
            return;
        }
        // Blank-separated: the editor lays out words, not one unbreakable line.
        ui->inputTextEdit->setPlainText(group_text_(parsed.numbers, QStringLiteral(" ")));
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"),
                 QStringLiteral("已粘贴剪贴板内容，整理为 ") + QString::number(parsed.numbers.size()) +
                     QStringLiteral(" 个号码"),
                 2000);
    });
}

// Builds what the input would hold after an ordinary paste. With "012345" and the two characters
// after "01" selected, inserting "9" gives "01945"; without a selection start equals end and the
// text is only inserted.
QString GoldenSplitWidget::text_with_paste_(const QString& inserted) const {
    const QTextCursor cursor = ui->inputTextEdit->textCursor();
    QString text = ui->inputTextEdit->toPlainText();
    // Kept inside the text, and the end never before the start, so the length passed to replace
    // cannot be negative.
    const qsizetype start = std::clamp<qsizetype>(cursor.selectionStart(), 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(cursor.selectionEnd(), start, text.size());
    return text.replace(start, end - start, inserted);
}

// Takes over pasting by key and by menu when the clipboard is large; a small paste stays with the
// editor. Both the editor and its viewport are handled, since events can arrive at either.
bool GoldenSplitWidget::eventFilter(QObject* watched, QEvent* event) {
    QPlainTextEdit* input = ui->inputTextEdit;
    if (watched != input && watched != input->viewport()) return QWidget::eventFilter(watched, event);
    // The editor's own paste lays a large text out whole on the GUI thread.
    const auto large_clipboard = [] { return QApplication::clipboard()->text().size() > kImmediateParseChars; };
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) &&
        large_clipboard()) {
        paste_text_(text_with_paste_(QApplication::clipboard()->text()));
        // Swallows the key, or the editor would paste the text a second time.
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        auto* context = static_cast<QContextMenuEvent*>(event);
        // The menu is built from viewport coordinates, so a position reported by the editor itself
        // has to be mapped.
        const QPoint at =
            watched == input->viewport() ? context->pos() : input->viewport()->mapFrom(input, context->pos());
        std::unique_ptr<QMenu> menu(input->createStandardContextMenu(at));
        if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
            // Removes the editor's own paste from the action; otherwise both would run. If no
            // action has this name, the menu is shown as it is.
            QObject::disconnect(paste, &QAction::triggered, nullptr, nullptr);
            connect(paste, &QAction::triggered, this, [this, large_clipboard] {
                if (large_clipboard())
                    paste_text_(text_with_paste_(QApplication::clipboard()->text()));
                else
                    ui->inputTextEdit->paste();
            });
        }
        // Blocks until the menu closes, so the menu stays alive while its action runs.
        menu->exec(context->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void GoldenSplitWidget::_on_three_star_preset_clicked() {
    QStringList numbers;
    numbers.reserve(1000);
    // Padded to three digits: 7 becomes 007.
    for (int n = 0; n < 1000; ++n) numbers << QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
    // 1000 numbers of 3 digits and 999 commas make 3999 characters, well inside the limit for
    // immediate parsing.
    ui->inputTextEdit->setPlainText(numbers.join(u','));
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"),
             QStringLiteral("已填入3星大底号码（000-999，共1000个号码）"), 2000);
}

// Drops the groups as well as the cards, so copying all finds nothing afterwards. last_saved_dir
// is kept, and the last save can still be opened.
void GoldenSplitWidget::_on_clear_clicked() {
    ui->inputTextEdit->clear();
    current_numbers.clear();
    current_groups.clear();
    current_split_type.clear();
    _clear_results();
    show_bar(this, InfoBar::Kind::Info, QStringLiteral("提示"), QStringLiteral("已清空输入"), 1500);
}
