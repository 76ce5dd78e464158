/*
 * Both calls start a detached xdg-open, a folder going as a file URL; true means only that the
 * process started, not that anything opened.
 */
#include "Controller/XdgOpener.hpp"

#include <QProcess>
#include <QUrl>

namespace fs = std::filesystem;

namespace dorovuzeze {

bool XdgOpener::openURL(const std::string& url) {
    return QProcess::startDetached("xdg-open", {QString::fromStdString(url)});
}

bool XdgOpener::openFolder(const fs::path& folder) {
    return QProcess::startDetached("xdg-open",
                                   {QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString()});
}

}  // namespace dorovuzeze
