// One instance per data directory on the session bus.
#include "Shell/SingleInstance.hpp"

#include <string>

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "System/Digest.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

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

}  // namespace dorovuzeze
