// The GUI's choosers and opener behind the controller's seams.
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "Appearance.hpp"
#include "DoroVuzezeApp.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Puts Qt's file dialogs and desktop services behind the FileChooser and Opener interfaces. Both
// choosers run the same modal dialog and differ only in its file mode. Paths pass between
// std::filesystem and Qt through QFile's name encoding, so they keep the file system's own
// encoding on the way in and out. installDesktopServices() registers one shared object of each
// kind, and main() calls it before it builds the live environment.
QString fromPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }
fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// What the chooser is for, before it opens; false when the user stops there.
bool goOnAfterExplanation(const ChooserRequest& request) {
    QWidget* over = QApplication::activeWindow();
    // The mark of the window it is asked over (a sheet's is its main window's).
    QWidget* main = over;
    while (main && main->parentWidget()) main = main->parentWidget()->window();
    QMessageBox box(over);
    styleAlert(box, QString::fromStdString(request.title), QString::fromStdString(request.explanation),
               main ? main->windowIcon().pixmap(56) : QPixmap());
    auto* go = new TavoButton(QStringLiteral("Choose File\u2026"), ButtonEmphasis::primary);
    auto* stop = new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::secondary);
    // One role for both keeps them in the order they are added.
    box.addButton(stop, QMessageBox::ActionRole);
    box.addButton(go, QMessageBox::ActionRole);
    box.setDefaultButton(go);
    box.setEscapeButton(stop);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.clickedButton() == go;
}

std::optional<fs::path> choose(QFileDialog::FileMode mode, const ChooserRequest& request) {
    if (!request.explanation.empty() && !goOnAfterExplanation(request)) return std::nullopt;
    const std::string& title = request.title.empty() ? request.message : request.title;
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title));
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
