#pragma once

// The single-instance guard: one running instance per user and key. The
// running one holds a lock the system lets go of the moment its process is
// gone (however it ended) and answers later starts on a local socket named
// after the key. A later start asks it to come to the front and defers when
// it answers; an instance that does not answer is going away (killed, its
// process still being taken down) or stuck: the start waits for its lock and
// takes over once it is free. Lock and socket live in the user's runtime
// folder (XDG_RUNTIME_DIR, else the temporary folder).

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QCoreApplication;

inline constexpr const char* SINGLE_INSTANCE_KEY = "mirotal-selvane-single-instance";

// How a start met the guard.
enum class InstanceStart {
    Runs,        // this process holds the guard (or could not look: it runs all the same)
    Deferred,    // a running instance answered and was asked to come to the front
    Unanswered,  // an instance holds the guard, does not answer and does not let go
};

struct SingleInstanceWaits {
    // For a running instance's answer (its event loop may be busy with a draw).
    std::chrono::milliseconds answer{5000};
    // For the lock of an instance that did not answer.
    std::chrono::milliseconds lock{15000};
};

// Takes the guard for this process or finds who holds it. Before waiting for
// an instance that does not answer, says so on standard error.
InstanceStart ensure_single_instance(QCoreApplication& app, const QString& key = QString::fromUtf8(SINGLE_INSTANCE_KEY),
                                     SingleInstanceWaits waits = {});

// What the instance holding the guard does when a later start asks for it
// (on the GUI thread; empty: nothing but the answer).
void on_later_start(std::function<void()> come_to_front);

// The process that holds the guard `key`, as its lock file names it.
std::optional<qint64> single_instance_holder(const QString& key = QString::fromUtf8(SINGLE_INSTANCE_KEY));
