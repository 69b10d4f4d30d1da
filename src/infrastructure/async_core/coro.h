#pragma once

// The coroutine types every service returns.
//
//   async_core::Task<T>            starts at once (up to its first suspension), like
//                                  QCoro::Task; co_await it for its result or error.
//                                  Dropped before its end, it runs on by itself,
//                                  still as work of its task (see below).
//   async_core::AsyncGenerator<T>  a stream: starts at the consumer's first
//                                  `co_await gen.begin()`, then `co_await ++it`;
//                                  dropping it closes it where it stands (inside
//                                  a wait of its own, at its next suspension).
//
// Every task frame works for one task: the current task when the frame is
// created (a frame created outside any task is a task of its own). A stream's
// frame works for the task consuming it: each step runs as the work of the
// task that awaits it, so any task may consume a stream another one created,
// and that task's cancel reaches the stream's waits. A frame makes its task
// current again whenever it resumes, whatever it awaited (our awaitables,
// QCoro's signals, replies, futures and timers, QCoro::Task, other tasks and
// streams), so a cancel always reaches the wait the task is in. A Task
// started and not awaited keeps working for its task after that task is done:
// cancelling the task (TaskHandle::cancel, TaskManager::cancel_all) still
// reaches it. Both types can be awaited from QCoro coroutines too.

// moc cannot parse the coroutine machinery (nor the standard concepts it
// pulls in); the widgets it reads only need the names.
#ifndef Q_MOC_RUN
#include "src/infrastructure/async_core/detail/generator_impl.h"
#include "src/infrastructure/async_core/detail/task_impl.h"
#endif

namespace async_core {

#ifndef Q_MOC_RUN
template <class T = void>
using Task = detail::BasicTask<T>;

template <class T>
using AsyncGenerator = detail::BasicGenerator<T>;
#endif

}  // namespace async_core
