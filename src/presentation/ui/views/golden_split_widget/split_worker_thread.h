#pragma once

// One golden split off the GUI thread: a single split type or every split
// type at once. The thread runs once and reports through exactly one of its
// two signals; it touches nothing of the page.

#include "src/application/golden_split/golden_split_service.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

// What a finished split hands to the page.
struct SplitOutcome {
    enum class Type { Single, Batch };

    Type type = Type::Single;
    QString split_type;      // single: the split type
    SplitGroups groups;      // single: its groups
    BatchSplitResult batch;  // batch: every split type the pool allowed, never empty
};
Q_DECLARE_METATYPE(SplitOutcome)

class SplitWorkerThread : public QThread {
    Q_OBJECT
public:
    // `split_type` is the split type of a single split and none in a batch split.
    SplitWorkerThread(std::shared_ptr<const GoldenSplitService> service, std::vector<int> numbers,
                      std::optional<QString> split_type = std::nullopt, bool is_batch = false);

    // How many numbers the pool it splits holds.
    int pool_size() const { return static_cast<int>(numbers.size()); }

Q_SIGNALS:
    void split_finished(const SplitOutcome& result);
    void split_error(const QString& error);

protected:
    void run() override;

private:
    const std::shared_ptr<const GoldenSplitService> service;
    const std::vector<int> numbers;
    const std::optional<QString> split_type;
    const bool is_batch;
};
