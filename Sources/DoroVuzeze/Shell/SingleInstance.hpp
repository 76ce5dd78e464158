#pragma once
// One instance per data directory on the session bus.
#include <filesystem>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace dorovuzeze {

// One instance per data directory on the session bus. The first launch owns a name derived from
// the data directory and answers ShowMainWindow; a later launch on the same folder asks it to show
// its window and ends. Without a session bus every launch goes on to the application lock.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.dorovuzeze.Instance")
public:
    enum class Role {
        primary,      // owns the name; showRequested() reports later launches
        forwarded,    // another instance owns the name and was asked to show its window
        unavailable,  // no session bus (or no answer): the application lock decides
    };

    SingleInstance(const std::filesystem::path& dataDirectory, QDBusConnection bus = QDBusConnection::sessionBus(),
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }
    // The bus name of a data directory: the same folder, however it is written, gives one name.
    static QString serviceName(const std::filesystem::path& dataDirectory);
    static constexpr const char* objectPath = "/org/dorovuzeze/Instance";

public slots:
    Q_SCRIPTABLE void ShowMainWindow();

signals:
    void showRequested();

private:
    QDBusConnection bus_;
    QString name_;
    Role role_ = Role::unavailable;
};

}  // namespace dorovuzeze
