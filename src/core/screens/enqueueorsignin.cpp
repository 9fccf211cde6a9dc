#include "screens/enqueueorsignin.h"

#include "screens/accountdialogs.h"

QCoro::Task<EnqueueOutcome> enqueueOrSignIn(QPointer<DownloadQueue> queue, QPointer<AccountDialogs> dialogs,
                                            DownloadRequest request)
{
    if (!queue)
        co_return EnqueueOutcome::Exiting;
    auto enqueue = queue->enqueue(std::move(request));
    const EnqueueOutcome outcome = co_await enqueue;
    if (outcome == EnqueueOutcome::SignedOut && dialogs)
        dialogs->showLoginDialog();
    co_return outcome;
}
