#pragma once
// The pane shown while the configuration could not be read.
#include <QWidget>

namespace dorovuzeze {

class AppStore;
class TextLabel;

// Shown instead of onboarding while start-up could not read the configuration: the user's
// backups are not gone, they are paused, and the pane says why.
class PausedView : public QWidget {
    Q_OBJECT
public:
    explicit PausedView(AppStore& store, QWidget* parent = nullptr);

    TextLabel* title() const { return title_; }
    TextLabel* reason() const { return reason_; }
    TextLabel* advice() const { return advice_; }

    static constexpr const char* titleText = "Your backups are paused";
    static constexpr const char* adviceText =
        "Nothing was changed or removed. Once the problem is mended, quit DoroVuzeze and open it again.";

private:
    TextLabel* title_;
    TextLabel* reason_;
    TextLabel* advice_;
};

}  // namespace dorovuzeze
