#pragma once
// The kit's text label.
#include <QLabel>

#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"

namespace dorovuzeze {

// A text label with a font in pixels, a colour rule that follows the palette, and truncation:
// one line cut with an ellipsis, or at most N wrapped lines (0: as many as needed).
class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(const QString& text = {}, QFont font = systemFont(13), ColorRule color = Colors::primary(),
                       QWidget* parent = nullptr);

    void setText(const QString& text);
    QString fullText() const { return full_; }
    void setColor(ColorRule color);
    void setMaximumLines(int lines);
    // Where a single line is cut (at the end by default; data texts are cut in the middle).
    void setElideMode(Qt::TextElideMode mode);
    // Shows the whole text as tooltip while it is cut.
    void setFullTextToolTip(bool shown);
    // Whether the shown text had to be cut.
    bool isTruncated() const;
    // Mouse selection and copying of the text.
    void setSelectable(bool selectable);
    // Extra space between wrapped lines, in pixels (0: the font's own line spacing).
    void setLineSpacing(double pixels);

    // The colour the text is drawn in: its rule's, made readable on what the label stands on.
    QColor shownColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    void relayout();
    QString shownText(int width) const;
    // Whether the text is drawn from a document (it can be selected), which then breaks a run too
    // long for a line anywhere.
    bool wrapsInDocument() const;

    QString full_;
    QString shown_;  // the text as shown, cut where it had to be
    ColorRule color_;
    int maximumLines_ = 1;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    bool fullTextToolTip_ = false;
    double lineSpacing_ = 0;
    bool applying_ = false;
};

}  // namespace dorovuzeze
