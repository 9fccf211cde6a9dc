#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Small conversions the screens need from the platform.
class UiUtil : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Where a folder picker opens: the given folder when it exists, else the user's
    // Documents folder (a file URL; paths with "#" or spaces stay whole).
    Q_INVOKABLE static QUrl pickerStartFolder(const QString &path);
};
