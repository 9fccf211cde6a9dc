#include "screens/enqueueorsignin.h"

#include "screens/accountdialogs.h"

QCoro::Task<EnqueueOutcome> enqueueOrSignIn(QPointer<DownloadQueue> queue, QPointer<AccountDialogs> dialogs,
                                            DownloadRequest request)
{
    if (!queue)
        co_return EnqueueOutcome::Exiting;
    auto enqueue = queue->enqueue(request);
    const EnqueueOutcome outcome = co_await enqueue;
    if (outcome != EnqueueOutcome::SignedOut || !dialogs)
        co_return outcome;
    auto signIn = dialogs->signInFlow(signInToDownloadText());
    co_await signIn;
    if (!queue)
        co_return EnqueueOutcome::Exiting;
    // Once more, after the dialog: the queue finds the user signed in, or answers SignedOut
    // again at once (nothing asked, no second dialog) and the request is dropped.
    auto again = queue->enqueue(std::move(request));
    co_return co_await again;
}

QString signInToDownloadText()
{
    return QStringLiteral("下载需要先登录，登录后会自动加入下载队列");
}
