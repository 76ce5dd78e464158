// The quit rules: the question during a run, the wait for the cancelled run, the session's end.
#include "Shell/AppDelegate.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include "Kit/Alerts.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Window/AppMark.hpp"

namespace dorovuzeze {

AppDelegate::AppDelegate(Timings timings, std::function<void()> terminate, std::function<QWidget*()> dialogParent,
                         QObject* parent)
    : QObject(parent), timings_(timings), terminate_(std::move(terminate)), dialogParent_(std::move(dialogParent)) {
    waitTimer_.setInterval(timings_.poll);
    connect(&waitTimer_, &QTimer::timeout, this, &AppDelegate::checkRun);
}

AppDelegate::~AppDelegate() { dismissQuestion(); }

void AppDelegate::setStore(AppStore* store) { store_ = store; }

void AppDelegate::requestQuit(Request request) {
    if (terminated_ || waitTimer_.isActive()) return;  // already on the way out
    if (question_) {
        if (request == Request::user) {
            question_->raise();
            question_->activateWindow();
            return;
        }
        // The session does not wait for an answer.
        dismissQuestion();
    }
    AppStore* store = store_;
    if (!store || !store->activeUnitID()) return terminate();
    if (request == Request::session) return terminateAfterRun();
    askToQuit();
}

QMessageBox* AppDelegate::makeQuestion(QAbstractButton*& quit) {
    auto* box = new QMessageBox(dialogParent_ ? dialogParent_() : nullptr);
    styleAlert(*box, QString::fromUtf8(questionText), QString::fromUtf8(questionDetail),
               store_ ? AppMark::alertIcon(*store_, *box) : QPixmap());
    box->setWindowTitle("DoroVuzeze");
    // One role for both keeps them in the order they are added.
    auto* keep = new TavoButton(QStringLiteral("Keep running"), ButtonEmphasis::primary);
    quit = new TavoButton(QStringLiteral("Quit"), ButtonEmphasis::secondary);
    box->addButton(keep, QMessageBox::ActionRole);
    box->addButton(quit, QMessageBox::ActionRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::ApplicationModal);
    if (store_) connect(store_, &AppStore::activeUnitIDChanged, box, [this] { updateQuestion(); });
    return box;
}

void AppDelegate::askToQuit() {
    QAbstractButton* quit = nullptr;
    QMessageBox* box = makeQuestion(quit);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, quit] {
        const bool confirmed = box->clickedButton() == quit;
        question_ = nullptr;
        if (confirmed) terminateAfterRun();
    });
    question_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

bool AppDelegate::sessionEnding(const std::function<bool()>& allowsInteraction) {
    if (terminated_) return false;
    AppStore* store = store_;
    if (!store || !store->activeUnitID()) return false;  // nothing to hold the session for
    // The session's own question replaces one the user left open.
    dismissQuestion();
    if (allowsInteraction && allowsInteraction()) {
        QAbstractButton* quit = nullptr;
        QPointer<QMessageBox> box = makeQuestion(quit);
        question_ = box;
        box->exec();
        const bool confirmed = box && box->clickedButton() == quit;
        question_ = nullptr;
        delete box;
        // Closed by a quit that does not wait for an answer (SIGTERM): that one ends the run.
        if (terminated_ || waitTimer_.isActive()) return false;
        if (!confirmed) return true;
    }
    waitDeadline_ = std::chrono::steady_clock::now() + timings_.patience;
    waitForRun();
    return false;
}

void AppDelegate::waitForRun() {
    if (runHasStopped()) return;
    // The session manager waits for this handler to return: it must not return before the run
    // has stopped.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(timings_.poll);
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (runHasStopped()) loop.quit();
    });
    poll.start();
    loop.exec();
}

void AppDelegate::updateQuestion() {
    if (!question_) return;
    const bool running = store_ && store_->activeUnitID();
    setAlertMessage(*question_, QString::fromUtf8(running ? questionDetail : finishedDetail));
}

void AppDelegate::dismissQuestion() {
    if (!question_) return;
    QMessageBox* box = question_;
    question_ = nullptr;
    box->disconnect(this);
    box->close();
}

void AppDelegate::terminateAfterRun() {
    waitDeadline_ = std::chrono::steady_clock::now() + timings_.patience;
    checkRun();
    if (!terminated_) waitTimer_.start();
}

void AppDelegate::checkRun() {
    if (runHasStopped()) terminate();
}

bool AppDelegate::runHasStopped() {
    AppStore* store = store_;
    if (!store || !store->activeUnitID()) return true;
    // Also reaches a run the scheduler started while the cancelled one wound down.
    store->cancelBackup();
    if (std::chrono::steady_clock::now() < waitDeadline_) return false;
    // A run stuck in a child (a hung network share) must not keep the application alive; the
    // next start marks its record interrupted.
    store->endRunProcesses();
    return true;
}

void AppDelegate::terminate() {
    if (terminated_) return;
    terminated_ = true;
    waitTimer_.stop();
    dismissQuestion();
    emit terminating();
    if (terminate_)
        terminate_();
    else
        QCoreApplication::exit(0);
}

}  // namespace dorovuzeze
