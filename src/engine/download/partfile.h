#pragma once

#include "download/resumestate.h"

#include <QString>
#include <functional>

// A stream's temporary file beside the user's files. A new one is created exclusively; an
// existing one is opened without following a link and only when it is the very file this
// program left there (StreamResume's identity, size and time). Anything else under that
// name belongs to someone else: it is never opened, written or removed, and the stream
// starts a fresh file under a new name.
namespace PartFile {

struct Opened
{
    int fd = -1;          // a C runtime descriptor, read-write; -1 on failure
    qint64 size = 0;      // bytes of the file that can be continued from
    QString error;        // why nothing could be opened
    bool ok() const { return fd >= 0; }
};

// Opens `state->partPath` for the stream: the recorded file (cut back to the recorded size
// when a transfer was still writing it), else a new one. When the name is taken by a file
// that is not the recorded one, `state` is reset onto a name from `newName` (a few tries).
// `state` comes back with the opened file's identity recorded.
Opened open(StreamResume *state, const std::function<QString()> &newName);

void closeDescriptor(int fd);

// Records the identity, size and time of the open file `fd` in `state` (at rest).
bool stamp(int fd, StreamResume *state);

// Records the size and time of the file under `state->partPath` (not followed) once it is
// closed, when it is still the file of `state->fileId`; false when it is not (gone, replaced).
bool stampClosed(StreamResume *state);

// The file under `state.partPath` (not followed) is the recorded one and can be continued.
bool isContinuable(const StreamResume &state);

// The file under `state.partPath` (not followed) is the recorded one, at rest, unchanged.
bool isRecorded(const StreamResume &state);

// Removes the recorded file; a file that is not it stays. True when nothing of ours is left.
bool removeRecorded(const StreamResume &state);

} // namespace PartFile
