// The mount problem across the top of the window, with its Retry button.
#include "Window/MountBanner.hpp"

#include <optional>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include "Controller/AppStore.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// Shows a mount problem on a tinted strip and lets the user ask for another attempt. setIssue only
// replaces the text; whether the banner is visible is decided by its owner. Retry changes nothing
// in the banner itself but works through the store.
constexpr int paddingX = 14;
constexpr int paddingY = 9;
constexpr int messageToButton = 10;

}  // namespace

MountBanner::MountBanner(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store),
      message_(new SymbolLabel(QStringLiteral("externaldrive.badge.exclamationmark"), QString(),
                               systemFont(Metrics::TextSize::secondary), Colors::orange(), this)),
      retry_(new BorderlessButton(QStringLiteral("Retry"), this)) {
    // The same fill that paintEvent uses; changing one without the other would make the declared
    // surface differ from the painted one.
    setSurface(this, [](const QWidget& banner) { return fill(banner.palette()); });
    message_->textLabel()->setMaximumLines(0);
    message_->textLabel()->setSelectable(true);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    retry_->label().font = systemFont(Metrics::TextSize::secondary, QFont::Medium);
    retry_->labelChanged();
    connect(retry_, &QAbstractButton::clicked, this, [this] {
        // Both issues are cleared before the reconcile is scheduled, so this handler can't wipe a
        // problem that the new attempt reports.
        store_.setOperationMountIssue(std::nullopt);
        store_.setMountIssue(std::nullopt);
        store_.scheduleMountReconcile();
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(paddingX, paddingY, paddingX, paddingY);
    layout->setSpacing(messageToButton);
    layout->addWidget(message_, 1, Qt::AlignVCenter);
    layout->addWidget(retry_, 0, Qt::AlignVCenter);
}

void MountBanner::setIssue(const QString& issue) { message_->setText(issue); }

// At 8% opacity the window's background shows through, so the result depends on what lies beneath.
QColor MountBanner::fill(const QPalette& palette) { return withOpacity(systemOrange(palette), 0.08); }

void MountBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), fill(palette()));
}

}  // namespace dorovuzeze
