#pragma once
// A one-line title that shrinks before it is cut.
#include <QFont>
#include <QLabel>
#include <QString>

namespace dorovuzeze {

// A one-line title that shrinks down to a fraction of its size before it is cut.
class FittingTitle : public QLabel {
    Q_OBJECT
public:
    FittingTitle(const QString& text, QFont font, double tracking, double minimumScale, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString fullText() const { return full_; }
    // The scale the title is drawn at now (1: its full size).
    double scale() const { return scale_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont fontAt(double scale) const;
    double scaleFor(int width) const;
    void fit();

    QString full_;
    QFont font_;
    double tracking_;
    double minimumScale_;
    double scale_ = 1;
};

}  // namespace dorovuzeze
