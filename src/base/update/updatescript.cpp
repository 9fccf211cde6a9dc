/*
 * Holds the text of the two scripts that install a staged update, one for Windows Script Host and
 * one for a POSIX shell. Each finds the folder it lies in and works only there, so it must be
 * written beside the executable. The copy overwrites existing files, and update_temp itself is
 * left in place.
 */
#include "update/updatescript.h"

namespace UpdateScript {

// In the script, CopyFolder calls itself for each subfolder and creates a missing target first.
// Target paths end in a backslash, which makes CopyFile treat them as folders:
// update_temp\bin\a.dll lands in bin\a.dll. Chr(34) puts quotes around the program path, so spaces
// in it do no harm.
QByteArray windows()
{
    // Kept byte for byte as the installer has always written it.
    static const char text[] =
        "Set objShell = CreateObject(\"WScript.Shell\")\n"
        "Set objFSO = CreateObject(\"Scripting.FileSystemObject\")\n"
        "\n"
        "' 获取当前路径\n"
        "currentPath = objFSO.GetParentFolderName(WScript.ScriptFullName) & \"\\\"\n"
        "' 等待3秒钟\n"
        "WScript.Echo \"Waiting for 5 seconds...\"\n"
        "WScript.Sleep 5000\n"
        "\n"
        "' 递归复制文件\n"
        "CopyFolder currentPath & \"update_temp\", currentPath\n"
        "\n"
        "WScript.Echo \"Waiting for 5 seconds...\"\n"
        "' 等待3秒钟\n"
        "WScript.Sleep 5000\n"
        "\n"
        "\n"
        "' 启动 velk_downloader.exe\n"
        "objShell.Run Chr(34) & currentPath & \"velk_downloader.exe\" & Chr(34), 1, False\n"
        "\n"
        "' 复制文件夹的子过程\n"
        "Sub CopyFolder(sourceFolder, destFolder)\n"
        "    If objFSO.FolderExists(sourceFolder) Then\n"
        "        Set folder = objFSO.GetFolder(sourceFolder)\n"
        "        For Each file In folder.Files\n"
        "            objFSO.CopyFile file.Path, destFolder, True\n"
        "        Next\n"
        "        For Each subfolder In folder.SubFolders\n"
        "            destSubFolder = destFolder & objFSO.GetFileName(subfolder.Path) & \"\\\"\n"
        "            If Not objFSO.FolderExists(destSubFolder) Then\n"
        "                objFSO.CreateFolder destSubFolder\n"
        "            End If\n"
        "            CopyFolder subfolder.Path, destSubFolder\n"
        "        Next\n"
        "    End If\n"
        "End Sub\n"
        "\n";
    QByteArray bytes(text);
    // Works only while the text above has bare \n; a \r\n in it would turn into \r\r\n.
    bytes.replace("\n", "\r\n");
    return bytes;
}

QByteArray posix()
{
    // "update_temp/." copies the folder's contents, hidden files included, rather than the folder
    // itself. A failed copy ends the script before the program is started; a missing update_temp
    // only skips the copy. nohup and the final & let the program outlive the script.
    return "#!/bin/sh\n"
           "# Installs the staged update of Velk下载器 after the program has exited.\n"
           "wait=\"${1:-5}\"\n"
           "dir=$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd) || exit 1\n"
           "sleep \"$wait\"\n"
           "if [ -d \"$dir/update_temp\" ]; then\n"
           "    cp -R -f -- \"$dir/update_temp/.\" \"$dir/\" || exit 1\n"
           "fi\n"
           "chmod +x \"$dir/velk_downloader\" 2>/dev/null\n"
           "sleep \"$wait\"\n"
           "nohup \"$dir/velk_downloader\" >/dev/null 2>&1 &\n";
}

} // namespace UpdateScript
