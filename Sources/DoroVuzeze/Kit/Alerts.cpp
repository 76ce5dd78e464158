// Message boxes in the windows' look.
#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

#include "Kit/Alerts.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

constexpr const char* messageName = "qt_msgbox_informativelabel";
constexpr const char* setAsideName = "qt_msgbox_informativelabel_setaside";
constexpr int messageMinimumWidth = 320;
constexpr int titleToMessage = 6;

// Shows a styled alert's message in the kit's label, in the place of Qt's own: Qt's label breaks
// lines between words only, and a path or an address, which has no blanks, ran past the alert's
// edge. Qt's label keeps the box's own record of the text, out of sight; the box builds its
// layout again whenever that text is set, so the kit's label is placed again each time.
TextLabel* placeMessage(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    QLabel* own = box.findChild<QLabel*>(QString::fromLatin1(setAsideName), Qt::FindDirectChildrenOnly);
    TextLabel* message = nullptr;
    for (auto* label : box.findChildren<QLabel*>(QString::fromLatin1(messageName), Qt::FindDirectChildrenOnly)) {
        if (auto* kit = qobject_cast<TextLabel*>(label))
            message = kit;
        else
            own = label;
    }
    const int index = grid && own ? grid->indexOf(own) : -1;
    if (index < 0) return message;
    if (!message) {
        message = new TextLabel(QString(), systemFont(Metrics::TextSize::body), Colors::primary(), &box);
        message->setObjectName(QString::fromLatin1(messageName));
        message->setMaximumLines(0);
        // A path or an address in a message can be copied.
        message->setSelectable(true);
        message->setMinimumWidth(messageMinimumWidth);
        // Set off from the title as Qt's label was.
        message->setContentsMargins(0, titleToMessage, 0, 0);
        QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        message->setSizePolicy(policy);
        own->setObjectName(QString::fromLatin1(setAsideName));
    }
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    grid->removeWidget(own);
    own->hide();
    grid->addWidget(message, row, column, rows, columns);
    message->show();
    return message;
}

// The box at the size its layout needs for the message as the kit's label wraps it.
void fitAlert(QMessageBox& box) {
    QLayout* layout = box.layout();
    if (!layout) return;
    layout->activate();
    const int width = std::max(box.width(), layout->totalMinimumSize().width());
    box.setFixedSize(width, layout->totalHeightForWidth(width));
}

}  // namespace

void setAlertMessage(QMessageBox& box, const QString& message) {
    box.setInformativeText(message);
    TextLabel* shown = placeMessage(box);
    if (!shown) return;
    shown->setText(message);
    fitAlert(box);
}

void styleAlert(QMessageBox& box, const QString& title, const QString& message, const QPixmap& icon) {
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setFont(systemFont(Metrics::TextSize::emphasis, QFont::DemiBold));
    box.setIconPixmap(icon);
    setAlertMessage(box, message);
}

}  // namespace dorovuzeze
