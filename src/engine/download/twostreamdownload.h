#pragma once

#include "download/directdownload.h"

// Two streams (video and audio) at the same time, each continued like a direct download
// from its own temporary file. When one fails the other stops at once (its bytes kept).
// The mux is the caller's (FFmpeg), once both are whole.
namespace TwoStreamDownload {

struct Job
{
    DirectDownload::Job video;
    DirectDownload::Job audio;
};

// Bytes of both streams on disk so far and their whole length (-1 until both are known).
using Progress = std::function<void(qint64 videoDone, qint64 videoTotal, qint64 audioDone, qint64 audioTotal)>;

struct Result
{
    Outcome outcome;   // ok when both are whole
    Outcome video;
    Outcome audio;
};

QCoro::Task<Result> run(Job job, Progress progress, DirectDownload::StateSink onVideoState,
                        DirectDownload::StateSink onAudioState, std::shared_ptr<CancelToken> token);

} // namespace TwoStreamDownload
