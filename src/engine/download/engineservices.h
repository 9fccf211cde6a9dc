#pragma once

#include "download/ffmpeg.h"
#include "download/targetnames.h"

// What the tasks of one queue share while they run: where FFmpeg was found (and its looks
// and provisionings under way) and the target names being written. The queue owns one and
// hands it to each task it makes, so two queues in one process share nothing.
class EngineServices
{
public:
    Ffmpeg::Locator &ffmpeg() { return m_ffmpeg; }
    TargetNames &targetNames() { return m_targetNames; }

private:
    Ffmpeg::Locator m_ffmpeg;
    TargetNames m_targetNames;
};
