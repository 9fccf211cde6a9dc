#pragma once

#include "download/downloadrequest.h"
#include "services/downloadqueue.h"

#include <QCoroTask>
#include <QPointer>

class AccountDialogs;

// A download the user asked for on a screen: the queue makes the task; signed out, the
// sign-in dialog opens instead, saying why (one dialog, however many requests ask while it
// is up), and the request is handed to the queue once more when the user has signed in;
// closed without a sign-in, the request is dropped (the outcome stays SignedOut).
// Holds no screen, so the screen may go while the folder picker or the dialog is open.
// The line the sign-in dialog shows when a download opened it.
QString signInToDownloadText();

QCoro::Task<EnqueueOutcome> enqueueOrSignIn(QPointer<DownloadQueue> queue, QPointer<AccountDialogs> dialogs,
                                            DownloadRequest request);
