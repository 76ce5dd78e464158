#pragma once
// Hover surfaces: they decorate any widget, paint behind its content and follow the pointer.
#include <optional>

#include <QColor>
#include <QObject>

#include "Model/SyncUnit.hpp"

class QPainter;
class QPalette;
class QRectF;
class QWidget;

namespace dorovuzeze {

// A faint neutral rounded background (radius 7, primary colour at 0.075) while hovered and
// enabled.
void paintSubtleNativeHover(QPainter& painter, const QRectF& rect, const QPalette& palette, bool enabled, bool hovered);
// An accent-tinted rounded surface (radius 9) with a 1-pixel border, always faintly visible.
void paintMenuHoverSurface(QPainter& painter, const QRectF& rect, AccentTheme theme, bool enabled, bool hovered);

class HoverSurface : public QObject {
    Q_OBJECT
public:
    bool hovered() const { return hovered_; }

    // What it paints behind the target's content now.
    virtual QColor fill(const QWidget& target) const = 0;

protected:
    explicit HoverSurface(QWidget* target);
    // Makes the target's content read against this surface.
    void declare(QWidget* target);
    virtual void paintSurface(QPainter& painter, QWidget& target) = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool hovered_ = false;
};

class SubtleNativeHover final : public HoverSurface {
    Q_OBJECT
public:
    // Decorates `target` (owned by it) and returns the decoration.
    static SubtleNativeHover* apply(QWidget* target);
    QColor fill(const QWidget& target) const override;

protected:
    using HoverSurface::HoverSurface;
    void paintSurface(QPainter& painter, QWidget& target) override;
};

class MenuHoverSurface final : public HoverSurface {
    Q_OBJECT
public:
    // No theme: the target's environment accent.
    static MenuHoverSurface* apply(QWidget* target, std::optional<AccentTheme> theme = std::nullopt);
    QColor fill(const QWidget& target) const override;

protected:
    using HoverSurface::HoverSurface;
    void paintSurface(QPainter& painter, QWidget& target) override;

private:
    std::optional<AccentTheme> theme_;
};

}  // namespace dorovuzeze
