/*
 * Runs two direct downloads under a private cancel token, so that a failure in one stops the other
 * without cancelling the caller's token. Cancellation passes one way, from the caller's token to
 * the private one. The progress of both streams is merged into one four-number report, and their
 * two outcomes into one.
 */
#include "download/twostreamdownload.h"

#include "net/canceltoken.h"

namespace {
QCoro::Task<Outcome> runStoppingSibling(DirectDownload::Job job, DirectDownload::Progress progress,
                                        DirectDownload::StateSink onState, std::shared_ptr<CancelToken> pair)
{
    auto run = DirectDownload::run(std::move(job), std::move(progress), std::move(onState), pair);
    const Outcome o = co_await run;
    // Heard as soon as this stream ends, whoever awaits it later.
    if (!o.ok() && o.kind != Outcome::Kind::Cancelled)
        pair->cancel();
    co_return o;
}
} // namespace

namespace TwoStreamDownload {

QCoro::Task<Result> run(Job job, Progress progress, DirectDownload::StateSink onVideoState,
                        DirectDownload::StateSink onAudioState, std::shared_ptr<CancelToken> token)
{
    // Shared by the two streams only: when one fails the other stops at once.
    auto pair = std::make_shared<CancelToken>();
    if (token) {
        // Connected before the flag is read, so a cancel between the two steps is not missed;
        // hearing it twice is harmless, as cancel() acts once.
        QObject::connect(token.get(), &CancelToken::cancelled, pair.get(), &CancelToken::cancel);
        if (token->isCancelled())
            pair->cancel();
    }
    struct Seen
    {
        // If video reports 500 of 2000 first, the caller gets (500, 2000, 0, -1).
        qint64 vd = 0, vt = -1, ad = 0, at = -1;
    };
    auto seen = std::make_shared<Seen>();
    DirectDownload::Progress videoProgress = [seen, progress](qint64 done, qint64 total) {
        seen->vd = done;
        seen->vt = total;
        if (progress)
            progress(seen->vd, seen->vt, seen->ad, seen->at);
    };
    DirectDownload::Progress audioProgress = [seen, progress](qint64 done, qint64 total) {
        seen->ad = done;
        seen->at = total;
        if (progress)
            progress(seen->vd, seen->vt, seen->ad, seen->at);
    };
    // Both are started before either is awaited, so they run side by side.
    auto video = runStoppingSibling(std::move(job.video), videoProgress, std::move(onVideoState), pair);
    auto audio = runStoppingSibling(std::move(job.audio), audioProgress, std::move(onAudioState), pair);
    Result r;
    r.video = co_await video;
    r.audio = co_await audio;
    // A stream that failed by itself wins over the one stopped because of it: audio failing and
    // video Cancelled gives audio's outcome. If both failed by themselves, video's is reported.
    if (r.video.ok() && r.audio.ok()) {
        r.outcome = Outcome::success(r.video.bytes + r.audio.bytes);
    } else if (!r.video.ok() && r.video.kind != Outcome::Kind::Cancelled) {
        r.outcome = r.video;
    } else if (!r.audio.ok() && r.audio.kind != Outcome::Kind::Cancelled) {
        r.outcome = r.audio;
    } else {
        r.outcome = r.video.ok() ? r.audio : r.video;
    }
    co_return r;
}

} // namespace TwoStreamDownload
