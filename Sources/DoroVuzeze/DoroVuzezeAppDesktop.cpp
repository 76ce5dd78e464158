// The GUI's choosers and opener behind the controller's seams.
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QUrl>

#include "DoroVuzezeApp.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

QString fromPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }
fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

std::optional<fs::path> choose(QFileDialog::FileMode mode, const ChooserRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.message));
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // A read-only dialog offers no "Create New Folder".
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    if (!request.nameFilters.empty()) {
        QStringList patterns;
        for (const auto& pattern : request.nameFilters) patterns << QString::fromStdString(pattern);
        dialog.setNameFilter(patterns.join(' '));
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return toPath(chosen.front());
}

}  // namespace

std::optional<fs::path> DesktopFileChooser::chooseFile(const ChooserRequest& request) {
    return choose(QFileDialog::ExistingFile, request);
}

std::optional<fs::path> DesktopFileChooser::chooseFolder(const ChooserRequest& request) {
    return choose(QFileDialog::Directory, request);
}

bool DesktopOpener::openURL(const std::string& url) {
    // The address is already encoded; parsing it again must not change a byte of it.
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
}

bool DesktopOpener::openFolder(const fs::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fromPath(folder)));
}

void DoroVuzezeApp::installDesktopServices() {
    AppEnvironment::installDesktop(std::make_shared<DesktopFileChooser>(), std::make_shared<DesktopOpener>());
}

}  // namespace dorovuzeze
