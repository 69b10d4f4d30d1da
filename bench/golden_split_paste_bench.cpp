// The golden split page given a huge pool (offscreen): 8 MB of three-digit
// numbers on the clipboard, pasted with 粘贴 and with the editor's paste key,
// then split in every split type at once. For each step the time until the
// page shows its result and the longest stall of the event loop meanwhile,
// taken by a 1 ms precise timer on the GUI thread. For comparison, the time
// the editor takes to lay the same text out whole on the GUI thread.
//
//   build-release/bench/golden_split_paste_bench [--megabytes 8] [--runs 3]
//
// Exits 1 when a step's stall reaches 50 ms or a step ends without its result.

#include "bench/bench_support.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kStallLimitMs = 50.0;
constexpr qint64 kStepTimeoutMs = 120'000;

struct Step {
    std::string name;
    double done_ms = 0;
    double stall_ms = 0;
    bool done = false;
};

// Runs `action`, then the event loop until `done` holds: its duration and the longest stall.
Step measure(const std::string& name, const std::function<void()>& action, const std::function<bool()>& done) {
    bench::StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    action();
    while (!done() && clock.elapsed() < kStepTimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Step step{name, static_cast<double>(clock.nsecsElapsed()) / 1e6, meter.longest_ms(), done()};
    meter.stop();
    return step;
}

QString pool_text(qsizetype size) {
    QString text;
    text.reserve(size + 8);
    for (int i = 0; text.size() < size; ++i) text += QStringLiteral("%1\n").arg(i % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::quiet_logs();
    applyFluentStyleSheet(app);
    const int megabytes = bench::arg_int(argc, argv, "--megabytes", 8);
    const int runs = bench::arg_int(argc, argv, "--runs", 3);
    // A batch split saved to files would write into the working directory.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());

    const QString text = pool_text(static_cast<qsizetype>(megabytes) * 1'000'000);
    std::printf("pool text: %lld characters (%d MB), every three-digit number repeated, one a line\n",
                static_cast<long long>(text.size()), megabytes);

    DIContainer container;
    GoldenSplitWidget page(container);
    page.resize(1062, 924);
    page.show();
    auto* input = page.findChild<QPlainTextEdit*>(QStringLiteral("inputTextEdit"));
    auto* count = page.findChild<QLabel*>(QStringLiteral("countLabel"));
    auto* paste = page.findChild<QPushButton*>(QStringLiteral("pasteBtn"));
    auto* split = page.findChild<QPushButton*>(QStringLiteral("splitBtn"));
    auto* batch = page.findChild<QCheckBox*>(QStringLiteral("batchSplitCheckBox"));
    if (!input || !count || !paste || !split || !batch) {
        std::fprintf(stderr, "golden_split_paste_bench: the page's form has changed\n");
        return 2;
    }
    const QString whole_pool = QStringLiteral("共 1000 个号码");

    std::vector<Step> steps;
    for (int run = 0; run < runs; ++run) {
        QApplication::clipboard()->setText(text);
        input->clear();
        steps.push_back(measure(
            "粘贴 (button)", [&] { paste->click(); }, [&] { return !page.parsing() && count->text() == whole_pool; }));
        input->clear();
        input->setFocus();
        steps.push_back(measure(
            "Ctrl+V (editor)",
            [&] {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
                QApplication::sendEvent(input, &press);
            },
            [&] { return !page.parsing() && count->text() == whole_pool; }));
        batch->setChecked(true);
        steps.push_back(measure(
            "batch split of the pasted pool", [&] { split->click(); }, [&] { return split->isEnabled(); }));
        batch->setChecked(false);
    }

    bool ok = true;
    std::printf("\n%-34s %12s %14s\n", "step", "done (ms)", "stall (ms)");
    for (const Step& s : steps) {
        std::printf("%-34s %12.1f %14.1f%s\n", s.name.c_str(), s.done_ms, s.stall_ms,
                    !s.done                       ? "  NO RESULT"
                    : s.stall_ms >= kStallLimitMs ? "  OVER LIMIT"
                                                  : "");
        ok = ok && s.done && s.stall_ms < kStallLimitMs;
    }

    // What the page avoids: the editor laying the text out whole on the GUI thread.
    QPlainTextEdit reference;
    reference.resize(450, 300);
    reference.show();
    const int reference_chars = 1'000'000;
    const QString part = text.left(reference_chars);
    QElapsedTimer clock;
    clock.start();
    reference.setPlainText(part);
    QCoreApplication::processEvents();
    std::printf("\nfor comparison: a plain text editor given %d characters of it: %.1f ms on the GUI thread\n",
                reference_chars, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    std::printf("\nlongest stall limit %.0f ms: %s\n", kStallLimitMs, ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
