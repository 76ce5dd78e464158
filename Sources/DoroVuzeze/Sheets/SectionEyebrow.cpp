// The numbered step heading of the new-backup sheet: the number on a faint disc and the title.
#include "Sheets/SectionEyebrow.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// Draws a step's number centred on a tinted disc beside its title, in the accent the store
// currently reports. The heading passes itself to the badge, which asks it for the accent on each
// paint and keeps no copy. Both store signals therefore need only request a repaint of the
// heading, and that repaint includes the badge as a child inside its area.
constexpr double badgeSide = 20;

class EyebrowBadge : public QWidget {
public:
    EyebrowBadge(const SectionEyebrow* eyebrow, QString number, QWidget* parent)
        : QWidget(parent), eyebrow_(eyebrow), number_(std::move(number)) {
        setFixedSize(static_cast<int>(badgeSide), static_cast<int>(badgeSide));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AccentTheme theme = eyebrow_->accent();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QColor disc = withOpacity(color(theme), 0.1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
        painter.setFont(systemFont(Metrics::TextSize::eyebrow, QFont::Medium));
        // The number's colour is worked out against the disc as it appears, the 10% tint laid over
        // what lies behind the badge, because the tint alone is mostly transparent.
        painter.setPen(readable(ink(theme, palette()), composite(backdrop(this), disc)));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, number_);
    }

private:
    const SectionEyebrow* eyebrow_;
    QString number_;
};

}  // namespace

SectionEyebrow::SectionEyebrow(AppStore& store, const QString& number, const QString& title, QWidget* parent)
    : QWidget(parent), store_(store) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Metrics::Spacing::related);
    badge_ = new EyebrowBadge(this, number, this);
    layout->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* text = new TextLabel(title, systemFont(Metrics::TextSize::body, QFont::Medium), Colors::primary(), this);
    text->setSelectable(true);
    layout->addWidget(text, 1, Qt::AlignVCenter);
    // Number and title form one accessible name, so "1" and "Name" give "1. Name"; the number is
    // only painted and has no label of its own.
    setAccessibleName(number + QStringLiteral(". ") + title);
    // The selected backup (and so the accent) can change while the sheet is open.
    connect(&store_, &AppStore::selectedUnitIDChanged, this, [this] { update(); });
    connect(&store_, &AppStore::configurationChanged, this, [this] { update(); });
}

AccentTheme SectionEyebrow::accent() const { return store_.accent(); }

QRectF SectionEyebrow::badgeRect() const { return QRectF(badge_->geometry()); }

}  // namespace dorovuzeze
