/*
 * Runs one split off the GUI thread on a pool handed over at construction, so later edits of the
 * page's pool don't reach it. run() takes the batch or the single road; an empty result or a
 * standard exception becomes split_error, anything else fills a SplitOutcome and goes out through
 * split_finished.
 */
#include "src/presentation/ui/views/golden_split_widget/split_worker_thread.h"

#include "src/core/logger_manager.h"

#include <exception>

namespace {
const Logger kLog = get_logger("src.presentation.ui.views.golden_split_widget");
}

SplitWorkerThread::SplitWorkerThread(std::shared_ptr<const GoldenSplitService> service, std::vector<int> numbers,
                                     std::optional<QString> split_type, bool is_batch)
    : service(std::move(service)), numbers(std::move(numbers)), split_type(std::move(split_type)), is_batch(is_batch) {
    // A signal emitted in run() reaches a receiver on the GUI thread as a queued copy, which needs
    // the type's metatype. The static registers it once, before any thread can start.
    static const int registered = qRegisterMetaType<SplitOutcome>();
    Q_UNUSED(registered);
}

void SplitWorkerThread::run() {
    try {
        if (is_batch) {
            BatchSplitResult result = GoldenSplitService::batch_split(numbers);
            if (result.empty()) {
                Q_EMIT split_error(QStringLiteral("批量分割失败，请检查号码数量"));
                return;
            }
            SplitOutcome outcome;
            outcome.type = SplitOutcome::Type::Batch;
            outcome.batch = std::move(result);
            Q_EMIT split_finished(outcome);
            return;
        }
        const QString type = split_type.value_or(QString());
        SplitGroups groups = GoldenSplitService::split_numbers(numbers, type);
        if (groups.empty()) {
            Q_EMIT split_error(QStringLiteral("分割失败，请检查号码数量是否满足") + type + QStringLiteral("的要求"));
            return;
        }
        SplitOutcome outcome;
        outcome.type = SplitOutcome::Type::Single;
        outcome.split_type = type;
        outcome.groups = std::move(groups);
        Q_EMIT split_finished(outcome);
    } catch (const std::exception& e) {
        // An exception that left run() would end the whole program.
        kLog.exception("分割线程执行出错: " + std::string(e.what()));
        Q_EMIT split_error(QStringLiteral("分割过程中发生错误: ") + QString::fromStdString(e.what()));
    }
}
