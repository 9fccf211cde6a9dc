#pragma once

#include "download/downloadrequest.h"
#include "services/downloadqueue.h"

#include <QCoroTask>
#include <QPointer>

class AccountDialogs;

// A download the user asked for on a screen: the queue makes the task; signed out, the
// sign-in dialog opens instead (one dialog, however many requests ask while it is up).
// Holds no screen, so the screen may go while the folder picker is open.
QCoro::Task<EnqueueOutcome> enqueueOrSignIn(QPointer<DownloadQueue> queue, QPointer<AccountDialogs> dialogs,
                                            DownloadRequest request);
