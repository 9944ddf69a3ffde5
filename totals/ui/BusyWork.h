#pragma once
// Long work of the window (a big day file, a folder of workbooks) runs on a worker thread
// while the progress dialog runs modally: the window keeps painting and answering, and the
// dialog's modality refuses input that would start other work meanwhile. The result comes
// back through a worker hand-over, which ends the dialog's loop.
#include "link/WorkerHandOver.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>

#include <functional>
#include <optional>
#include <utility>

namespace totals {

// Runs `work` on a worker thread while `progress` runs its modal loop, and returns what the
// work made. The dialog is hidden when the work is done; closed earlier (Esc), it comes back
// until then. When its loop is ended from outside (the program quits), the calling thread
// waits for the work instead. Without a dialog the work runs on the calling thread.
template <class Result>
Result RunWhileBusy(QDialog* progress, const std::function<Result()>& work)
{
    if (!progress)
        return work();
    std::optional<Result> result;
    machinelink::WorkerHandOver<Result> handOver(1, [&](Result& made) {
        result = std::move(made);
        progress->hide();
    });
    handOver.StartWorker([&] { handOver.Post(work()); });
    while (!result) {
        progress->exec();
        if (!result && progress->isVisible())
            break; // the loop was ended while the dialog stays: no loop would run again
    }
    handOver.JoinWorker();
    if (!result)
        QCoreApplication::sendPostedEvents(&handOver, QEvent::MetaCall);
    return std::move(*result);
}

} // namespace totals
