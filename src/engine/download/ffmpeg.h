#pragma once

#include "download/enginesettings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CancelToken;

namespace Ffmpeg {

struct RunResult
{
    bool started = false;
    bool stopped = false;   // killed through the cancel token
    int exitCode = -1;      // -1 when it did not start or did not exit normally
    QString output;
    QString errorOutput;
    QString error;
};

// Runs `program` with an argument list (never through a shell), stdin closed, and waits
// for it without blocking the event loop. Cancelling `token` kills it.
QCoro::Task<RunResult> run(QString program, QStringList arguments, std::shared_ptr<CancelToken> token);

// Where FFmpeg was found, and the looks and provisionings under way, for the tasks of one
// queue (its engine services). A copy is the same place; the state lives on while a look
// or provisioning it started runs, whoever asked for it.
class Locator
{
public:
    Locator();

    // The FFmpeg to run: the search path's, else the program folder's, else a copy fetched
    // and unpacked once. Simultaneous callers share one provisioning; a failure is not
    // kept. A program found is remembered until forget() drops it.
    QCoro::Task<std::optional<QString>> locate(EngineSettings engine) const;
    // Starts locate()'s look at the search path and the program folder without waiting
    // (no provisioning), so a merge that follows finds the answer ready.
    void lookAhead(const EngineSettings &engine) const;
    // Drops `program` from what locate() remembers (it failed to start).
    void forget(const QString &program) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The archive downloaded into `folder`, or none; `idleTimeoutMs` as a task's transfers.
QCoro::Task<std::optional<QString>> downloadArchive(QString url, QString folder, int idleTimeoutMs);

// The toast shown while FFmpeg is fetched.
QString provisioningToast();

// Input options for one input: FFmpeg may open nothing but `protocols` and read the bytes
// only as one of the media containers downloads come in. A downloaded file that is really
// a playlist or a concat list (which would make FFmpeg read other local files) is refused.
QStringList inputRestrictions(const QString &protocols);

// The longest command line a merge passes as it is; Windows stops at 32,767 characters and
// the same bound keeps both systems alike.
constexpr int kMaxCommandLine = 32000;
// Length of the command line for `program` and `arguments`, counting a separator and
// quotes for every part.
int commandLineLength(const QString &program, const QStringList &arguments);

// Arguments joining HLS segment files (the concat protocol) into `output`, stream copy.
QStringList concatArguments(const QStringList &segmentPaths, const QString &output);
// Arguments copying one joined file into `output` (a list too long for a command line).
QStringList copyArguments(const QString &joinedPath, const QString &output);
// Arguments muxing a video-only and an audio-only file into `output`, stream copy.
QStringList muxArguments(const QString &videoPath, const QString &audioPath, const QString &output);

} // namespace Ffmpeg
