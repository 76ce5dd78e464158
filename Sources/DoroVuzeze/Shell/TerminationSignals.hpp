#pragma once
// SIGTERM and SIGINT as a signal on the GUI thread.
#include <memory>

#include <QObject>

class QSocketNotifier;

namespace dorovuzeze {

// SIGTERM and SIGINT turned into a signal on the GUI thread through a self-pipe: the handler only
// writes one byte. One instance per process; the handlers stay installed while it lives.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    // Catches the signals before the application object exists; the instance reports them.
    static bool install();

signals:
    void received();

private:
    void drain();
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace dorovuzeze
