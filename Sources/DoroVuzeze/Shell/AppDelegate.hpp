#pragma once
// The quit rules every quit request goes through.
#include <chrono>
#include <functional>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "Controller/AppStore.hpp"

class QAbstractButton;
class QWidget;

namespace dorovuzeze {

// Decides every quit request. Without a known controller or without a running backup the
// application ends at once. A user's request during a run asks first; a session's request
// (SIGTERM, the platform's own quit) does not. Once quitting, the run is cancelled and the
// application ends when it has stopped, or after `patience`, when the run's child processes are
// ended first. A session that is about to end (logout) is held until the run has stopped, and
// asks first where the session lets the application interact.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class Request { user, session };
    struct Timings {
        std::chrono::milliseconds poll{200};
        std::chrono::milliseconds patience{30'000};
    };

    // `terminate` ends the application (QCoreApplication::exit(0) when empty); `dialogParent`
    // gives the window the question belongs to, or null.
    AppDelegate(Timings timings, std::function<void()> terminate, std::function<QWidget*()> dialogParent,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Learned when the main window's content is first shown; never cleared.
    void setStore(AppStore* store);
    AppStore* store() const { return store_; }

    void requestQuit(Request request);
    // The session is about to end (the session manager's commit-data request). During a run it
    // asks as a user's quit does when `allowsInteraction` says the session lets it (that call
    // asks the session manager, so it is made only during a run), else it does not ask; either
    // way it returns only once the cancelled run has stopped (or the patience has run out), so
    // the session ends after the backup. True: the user chose to keep the backup running, and the
    // session's end is to be cancelled.
    bool sessionEnding(const std::function<bool()>& allowsInteraction);
    // The open quit question, or null.
    QMessageBox* quitQuestion() const { return question_; }
    bool isWaitingForRun() const { return waitTimer_.isActive(); }
    bool hasTerminated() const { return terminated_; }

    static constexpr const char* questionText = "Quit DoroVuzeze?";
    static constexpr const char* questionDetail =
        "The running backup will be cancelled. Mounted snapshots stay available in the file manager, where you can "
        "eject them even while DoroVuzeze is closed. Scheduled backups resume next time the app opens.";
    // The question once the backup it spoke of has ended while it was open.
    static constexpr const char* finishedDetail =
        "The backup has finished. Mounted snapshots stay available in the file manager, where you can eject them even "
        "while DoroVuzeze is closed. Scheduled backups resume next time the app opens.";

signals:
    // Just before the application ends.
    void terminating();

private:
    void askToQuit();
    // The quit question, not yet shown; `quit` is its "Quit" button.
    QMessageBox* makeQuestion(QAbstractButton*& quit);
    // Cancels the run again and says whether waiting is over: the run has stopped, or the
    // patience has run out and its child processes have been ended.
    bool runHasStopped();
    // Waits, with the event loop running, until runHasStopped().
    void waitForRun();
    // The question's words follow the run: it must not promise to cancel a backup that has ended.
    void updateQuestion();
    void dismissQuestion();
    void terminateAfterRun();
    void checkRun();
    void terminate();

    Timings timings_;
    std::function<void()> terminate_;
    std::function<QWidget*()> dialogParent_;
    QPointer<AppStore> store_;
    QPointer<QMessageBox> question_;
    QTimer waitTimer_;
    std::chrono::steady_clock::time_point waitDeadline_;
    bool terminated_ = false;
};

}  // namespace dorovuzeze
