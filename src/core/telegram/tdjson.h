#pragma once

#include <QString>
#include <memory>

// TDLib's JSON interface, loaded at run time. The functions of one library file; a file
// once loaded stays loaded for the life of the process (TDLib keeps threads of its own).
class TdJson
{
public:
    using CreateFn = void *(*)();
    using SendFn = void (*)(void *client, const char *request);
    using ReceiveFn = const char *(*)(void *client, double timeout);
    using DestroyFn = void (*)(void *client);
    using ExecuteFn = const char *(*)(void *client, const char *request);

    CreateFn create = nullptr;
    SendFn send = nullptr;
    ReceiveFn receive = nullptr;
    DestroyFn destroy = nullptr;
    // Optional: synchronous requests that need no client (the log verbosity before the
    // first client starts).
    ExecuteFn execute = nullptr;

    QString path;

    // The library file beside the executable ("libtdjson.so", "tdjson.dll").
    static QString defaultPath(const QString &appDir);
    // The library at `path`, loaded once; null with `error` set when it cannot be loaded
    // or lacks one of the four client functions.
    static std::shared_ptr<const TdJson> load(const QString &path, QString *error = nullptr);
};
