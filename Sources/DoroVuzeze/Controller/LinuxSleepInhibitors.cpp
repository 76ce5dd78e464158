/*
 * Asks the desktop portal or logind over D-Bus to hold off idle sleep and ties the result to an
 * activity object. begin() sends the request and returns the activity at once, before an answer is
 * in. The pending call and the activity share one InhibitorState: the answer stores there what has
 * to be released, and the activity's destructor releases it. Whichever of the two comes second
 * does the releasing, so they may arrive in either order.
 */
#include "Controller/LinuxSleepInhibitors.hpp"

#include <mutex>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "Controller/Logind.hpp"

namespace dorovuzeze {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalInhibit = "org.freedesktop.portal.Inhibit";
constexpr const char* portalRequest = "org.freedesktop.portal.Request";

// Shared between the activity and the pending bus calls, so an answer that arrives after the
// activity ended is released at once. Calls and answers all happen on the GUI thread.
struct InhibitorState {
    explicit InhibitorState(QDBusConnection bus) : session(std::move(bus)) {}
    std::mutex mutex;
    bool ended = false;
    QDBusUnixFileDescriptor descriptor;  // logind's: held open while it inhibits
    QDBusConnection session;
    QString request;  // the portal's: closed to end the inhibition
};

// Sends Close to the request object the portal handed out and drops the pending reply, so ending
// an activity does not wait for the bus.
void closePortalRequest(const QDBusConnection& session, const QString& request) {
    session.asyncCall(QDBusMessage::createMethodCall(portalService, request, portalRequest, "Close"));
}

class InhibitorActivity : public SleepInhibitor::Activity {
public:
    explicit InhibitorActivity(std::shared_ptr<InhibitorState> state) : state_(std::move(state)) {}
    // Releases whatever has been granted so far. If the answer is still pending, both fields are
    // empty and setting `ended` is what counts: the reply handler sees it and keeps nothing.
    ~InhibitorActivity() override {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->descriptor = QDBusUnixFileDescriptor();  // closes logind's inhibitor
        if (!state_->request.isEmpty()) closePortalRequest(state_->session, state_->request);
        state_->request.clear();
    }

private:
    std::shared_ptr<InhibitorState> state_;
};

// Used directly by the logind inhibitor and as the portal's fallback. Without a system bus it
// leaves the state empty, and the activity then inhibits nothing.
void takeLogindInhibitor(const QDBusConnection& system, const std::shared_ptr<InhibitorState>& state,
                         const std::string& reason) {
    if (!system.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager, "Inhibit");
    call << QString("idle") << QString("DoroVuzeze") << QString::fromStdString(reason) << QString("block");
    auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        finished->deleteLater();
        std::lock_guard lock(state->mutex);
        // logind inhibits for as long as a copy of the descriptor is open. After an early end it
        // is not stored, so the last copy goes with the reply and the watcher, which closes it.
        if (!state->ended && reply.isValid()) state->descriptor = reply.value();
    });
}

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection system) : system_(std::move(system)) {}

std::unique_ptr<SleepInhibitor::Activity> LogindSleepInhibitor::begin(const std::string& reason) {
    // The state's session connection serves portal requests alone. `request` stays empty on this
    // path, so an unconnected placeholder is enough.
    auto state = std::make_shared<InhibitorState>(QDBusConnection(QString()));
    takeLogindInhibitor(system_, state, reason);
    return std::make_unique<InhibitorActivity>(std::move(state));
}

PortalSleepInhibitor::PortalSleepInhibitor(QDBusConnection session, QDBusConnection system)
    : session_(std::move(session)), system_(std::move(system)) {}

std::unique_ptr<SleepInhibitor::Activity> PortalSleepInhibitor::begin(const std::string& reason) {
    auto state = std::make_shared<InhibitorState>(session_);
    if (!session_.isConnected()) {
        takeLogindInhibitor(system_, state, reason);
        return std::make_unique<InhibitorActivity>(std::move(state));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInhibit, "Inhibit");
    call << QString() << suspendAndIdle << QVariantMap{{QStringLiteral("reason"), QString::fromStdString(reason)}};
    auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [state, system = system_, reason](QDBusPendingCallWatcher* finished) {
                         QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         finished->deleteLater();
                         std::lock_guard lock(state->mutex);
                         // The activity ended before the portal answered. Its destructor found no
                         // request to close, so a granted one is closed here, or it would go on
                         // inhibiting with no owner. A failed call needs no fallback any more.
                         if (state->ended) {
                             if (reply.isValid()) closePortalRequest(state->session, reply.value().path());
                             return;
                         }
                         // No portal, or one without an inhibitor: logind's is the next best.
                         if (!reply.isValid()) return takeLogindInhibitor(system, state, reason);
                         // From here on the destructor closes the request by this path.
                         state->request = reply.value().path();
                     });
    return std::make_unique<InhibitorActivity>(std::move(state));
}

}  // namespace dorovuzeze
