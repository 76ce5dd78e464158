// The GUI's file choosers behind the controller's seam.
#include "Shell/DesktopFileChooser.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

#include "Kit/Alerts.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TavoButtonStyle.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Between the chooser's instruction and the dialog below it.
constexpr int instructionGap = 6;

fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// What the chooser is for, before it opens; false when the user stops there.
bool goOnAfterExplanation(const ChooserRequest& request) {
    QWidget* over = QApplication::activeWindow();
    // The mark of the window it is asked over (a sheet's is its main window's).
    QWidget* main = over;
    while (main && main->parentWidget()) main = main->parentWidget()->window();
    QMessageBox box(over);
    styleAlert(box, QString::fromStdString(request.title), QString::fromStdString(request.explanation),
               main ? main->windowIcon().pixmap(Metrics::Size::alertIcon) : QPixmap());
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

// The request's instruction in the dialog itself, above its folders: a window manager may cut
// the title short or not show it at all.
void showInstruction(QFileDialog& dialog, const QString& instruction) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || instruction.isEmpty()) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(0);
        placed.push_back(p);
    }
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    auto* label = new QLabel(instruction, &dialog);
    label->setObjectName(QStringLiteral("instruction"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(Metrics::TextSize::body, QFont::Medium));
    label->setContentsMargins(0, 0, 0, instructionGap);
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

std::optional<fs::path> choose(QFileDialog::FileMode mode, const ChooserRequest& request) {
    if (!request.explanation.empty() && !goOnAfterExplanation(request)) return std::nullopt;
    const std::string& title = request.title.empty() ? request.message : request.title;
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title));
    // Qt's own dialog, the same on every desktop, which can show the instruction inside it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    showInstruction(dialog, QString::fromStdString(request.message));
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

}  // namespace dorovuzeze
