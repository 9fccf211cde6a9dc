/*
 * Builds the path of TDLib's library for a given folder, loads the library with QLibrary and
 * resolves its C functions into a table of pointers. load() keeps one table per path, so a second
 * call with the same path gets the same shared object and resolves nothing again. A failed load is
 * not remembered, so a later call tries the file once more.
 */
#include "telegram/tdjson.h"

#include <QDir>
#include <QHash>
#include <QLibrary>
#include <QMutex>

QString TdJson::defaultPath(const QString &appDir)
{
#ifdef Q_OS_WIN
    return QDir(appDir).filePath(QStringLiteral("tdjson.dll"));
#else
    return QDir(appDir).filePath(QStringLiteral("libtdjson.so"));
#endif
}

std::shared_ptr<const TdJson> TdJson::load(const QString &path, QString *error)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const TdJson>> loaded;
    // Held through the load itself, so two threads asking for one path cannot both load it.
    QMutexLocker lock(&mutex);
    if (auto it = loaded.constFind(path); it != loaded.constEnd())
        return it.value();

    // Never unloaded: the library's own threads may outlive any one client.
    auto *library = new QLibrary(path);
    if (!library->load()) {
        if (error)
            *error = library->errorString();
        delete library;
        return nullptr;
    }
    auto lib = std::make_shared<TdJson>();
    lib->path = path;
    lib->create = reinterpret_cast<CreateFn>(library->resolve("td_json_client_create"));
    lib->send = reinterpret_cast<SendFn>(library->resolve("td_json_client_send"));
    lib->receive = reinterpret_cast<ReceiveFn>(library->resolve("td_json_client_receive"));
    lib->destroy = reinterpret_cast<DestroyFn>(library->resolve("td_json_client_destroy"));
    lib->execute = reinterpret_cast<ExecuteFn>(library->resolve("td_json_client_execute"));
    // `execute` is not tested: a library without it still loads, and callers have to check that
    // pointer for null.
    if (!lib->create || !lib->send || !lib->receive || !lib->destroy) {
        if (error)
            *error = QStringLiteral("%1 lacks the td_json_client functions").arg(path);
        return nullptr;   // the library itself stays loaded; harmless
    }
    loaded.insert(path, lib);
    return lib;
}
