#pragma once

#include <QByteArray>

// The scripts that install a staged update once the program has exited: wait, copy every
// file and folder of "update_temp" over the program folder, wait, start the program again.
namespace UpdateScript {

// "update.vbs" for cscript on Windows: UTF-8, CR LF line ends.
QByteArray windows();
// "update.sh" for /bin/sh elsewhere. Its first argument, when given, replaces the two
// 5-second waits (tests pass 0).
QByteArray posix();

} // namespace UpdateScript
