// The GUI's opener behind the controller's seam.
#include "Shell/DesktopOpener.hpp"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

QString fromPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

}  // namespace

bool DesktopOpener::openURL(const std::string& url) {
    // The address is already encoded; parsing it again must not change a byte of it.
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
}

bool DesktopOpener::openFolder(const fs::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fromPath(folder)));
}

}  // namespace dorovuzeze
