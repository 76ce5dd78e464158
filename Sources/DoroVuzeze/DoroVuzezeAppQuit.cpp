// The quit rules and the quit sources outside the window: termination signals and the second
// launch's request over the session bus.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QEventLoop>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include "ContentView.hpp"
#include "DoroVuzezeApp.hpp"
#include "Platform/Digest.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Termination signals

namespace {

int signalPipe[2] = {-1, -1};
constexpr int handledSignals[] = {SIGTERM, SIGINT};
struct sigaction previousActions[std::size(handledSignals)];

// Only async-signal-safe calls here: one write, errno kept.
extern "C" void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool TerminationSignals::install() {
    if (signalPipe[0] >= 0) return true;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;  // default handling stays
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
    return true;
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (!install()) return;
    // A signal that came before the event loop waits in the pipe.
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_) return;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    }
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::drain() {
    char bytes[64];
    bool any = false;
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) any = true;
    if (any) emit received();
}

// ---------------------------------------------------------------------------------------------
// Single instance

namespace {
constexpr const char* instanceInterface = "org.dorovuzeze.Instance";
constexpr int forwardTimeoutMilliseconds = 5'000;
}  // namespace

QString SingleInstance::serviceName(const fs::path& dataDirectory) {
    std::error_code error;
    fs::path absolute = fs::absolute(dataDirectory, error);
    if (error) absolute = dataDirectory;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) resolved = absolute;
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // A bus name element may not begin with a digit, hence the letter before the digest.
    const std::string digest = hexLower(sha256(text)).substr(0, 32);
    return QString("org.dorovuzeze.Instance.d") + QString::fromStdString(digest);
}

SingleInstance::SingleInstance(const fs::path& dataDirectory, QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), name_(serviceName(dataDirectory)) {
    if (!bus_.isConnected() || !bus_.interface()) return;
    // The object is there before the name, so a caller that finds the name also finds it.
    const bool exported = bus_.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    const auto claimed = bus_.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                                           QDBusConnectionInterface::DontAllowReplacement);
    if (exported && claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        role_ = Role::primary;
        return;
    }
    if (exported) bus_.unregisterObject(objectPath);
    const QDBusMessage call = QDBusMessage::createMethodCall(name_, objectPath, instanceInterface, "ShowMainWindow");
    const QDBusMessage answer = bus_.call(call, QDBus::Block, forwardTimeoutMilliseconds);
    role_ = answer.type() == QDBusMessage::ReplyMessage ? Role::forwarded : Role::unavailable;
}

SingleInstance::~SingleInstance() {
    if (role_ != Role::primary) return;
    bus_.unregisterObject(objectPath);
    bus_.interface()->unregisterService(name_);
}

void SingleInstance::ShowMainWindow() { emit showRequested(); }

// ---------------------------------------------------------------------------------------------
// Quit rules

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
    if (terminate_) terminate_();
    else QCoreApplication::exit(0);
}

}  // namespace dorovuzeze
