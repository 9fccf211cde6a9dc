#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// What a download method leaves on disk to continue from, and how to tell that the
// server's file is still the same one.
struct StreamResume
{
    QString partPath;       // the stream's own temporary file beside the target
    QString etag;           // validators of the answer that started the file
    QString lastModified;
    qint64 total = -1;      // the whole length announced by that answer, -1 unknown
    // The part file as this program last left it (PartFile): its identity on the disk
    // (device and inode, or volume and file index), its size, and its modification time
    // in ms; -1 while a transfer was still writing it.
    QString fileId;
    qint64 partSize = -1;
    qint64 partMtimeMs = -1;

    bool isEmpty() const { return partPath.isEmpty(); }
    // The If-Range value: the ETag when there is a strong one, else Last-Modified.
    QString validator() const;
    QJsonObject toJson() const;
    static StreamResume fromJson(const QJsonObject &json);
};

struct HlsResume
{
    QString folder;           // the segments' temporary folder
    qsizetype done = 0;       // segments complete on disk, in order
    QString listKey;          // digest of the segment lines those were fetched under

    QJsonObject toJson() const;
    static HlsResume fromJson(const QJsonObject &json);
};
