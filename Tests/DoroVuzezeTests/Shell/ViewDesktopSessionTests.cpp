// The real executable on a real X server (Xvfb): its window appears showing onboarding, drawn as
// the offscreen tests draw it, and SIGTERM ends it with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>

#include "Kit/Contrast.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Window/WelcomeView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

using Clock = std::chrono::steady_clock;

// A private X server; empty `display()` when it could not start, `failure` says why.
class XvfbDisplay {
public:
    explicit XvfbDisplay(QSize screen = {1280, 1024}) {
        if (!fs::exists("/usr/bin/Xvfb")) {
            failure = "Xvfb is not installed (Debian's xvfb)";
            return;
        }
        // The server picks a free display and names it on the descriptor.
        server_.setProgram("/usr/bin/Xvfb");
        const QString size = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
        server_.setArguments({"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"});
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start();
        if (!server_.waitForStarted(5'000)) {
            failure = "Xvfb could not be started: " + server_.errorString().toStdString();
            return;
        }
        while (!server_.canReadLine() && server_.waitForReadyRead(10'000)) {
        }
        const QString number = QString::fromLatin1(server_.readLine()).trimmed();
        if (number.isEmpty()) {
            failure = "Xvfb named no display: " + server_.readAllStandardError().toStdString();
            return;
        }
        display_ = ":" + number;
    }
    ~XvfbDisplay() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(5'000)) server_.kill();
        server_.waitForFinished(5'000);
    }
    const QString& display() const { return display_; }
    std::string failure;

private:
    QProcess server_;
    QString display_;
};

// What a program of the X utilities prints on the display; empty when it failed.
QByteArray xTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5'000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
}

// The mapped top-level window of that title and size, as "0x…", or empty.
QString findWindow(const QString& display, const QString& title, QSize size) {
    const QString tree = QString::fromLocal8Bit(xTool("xwininfo", {"-display", display, "-root", "-tree"}));
    const QRegularExpression line(
        QStringLiteral(R"(^\s*(0x[0-9a-f]+) "%1": \(.*\)\s+(\d+)x(\d+)\+)").arg(QRegularExpression::escape(title)),
        QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(tree); match.hasNext();) {
        const auto found = match.next();
        if (QSize(found.captured(2).toInt(), found.captured(3).toInt()) != size) continue;
        const QString info = QString::fromLocal8Bit(xTool("xwininfo", {"-display", display, "-id", found.captured(1)}));
        if (info.contains("Map State: IsViewable")) return found.captured(1);
    }
    return {};
}

// The program on the X server, with a private data directory and session bus.
std::unique_ptr<QProcess> launchOnDisplay(const QString& display, const std::string& busAddress, const fs::path& data) {
    QProcessEnvironment session;
    session.insert("QT_QPA_PLATFORM", "xcb");
    session.insert("DISPLAY", display);
    return launchApplication(DOROVUZEZE_EXECUTABLE, data, busAddress, session);
}

// The mapped top-level window of that title, as "0x…", and where it is on the screen.
std::pair<QString, QRect> placedWindow(const QString& display, const QString& title) {
    const QString tree = QString::fromLocal8Bit(xTool("xwininfo", {"-display", display, "-root", "-tree"}));
    const QRegularExpression line(
        QStringLiteral(R"(^\s*(0x[0-9a-f]+) "%1": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))")
            .arg(QRegularExpression::escape(title)),
        QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(tree); match.hasNext();) {
        const auto found = match.next();
        const QString info = QString::fromLocal8Bit(xTool("xwininfo", {"-display", display, "-id", found.captured(1)}));
        if (!info.contains("Map State: IsViewable")) continue;
        return {found.captured(1), QRect(found.captured(4).toInt(), found.captured(5).toInt(),
                                         found.captured(2).toInt(), found.captured(3).toInt())};
    }
    return {};
}

// A window's pixels through xwd (its ZPixmap dump of 24-bit colour in 32-bit pixels); null when
// the dump is not one of those.
QImage captureWindow(const QString& display, const QString& window) {
    const QByteArray dump = xTool("xwd", {"-display", display, "-id", window, "-silent"});
    auto field = [&](int index) {
        const auto* at = reinterpret_cast<const uchar*>(dump.constData()) + 4 * index;
        return quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
    };
    if (dump.size() < 100) return {};
    const quint32 headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const quint32 byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const quint32 start = headerSize + 12 * colours;
    if (format != 2 || bitsPerPixel != 32 || dump.size() < qsizetype(start + bytesPerLine * height)) return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(dump.constData()) + start + y * bytesPerLine;
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = row + 4 * x;
            const quint32 pixel = byteOrder == 0 ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16
                                                 : quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
            image.setPixel(int(x), int(y), 0xff000000u | pixel);
        }
    }
    return image;
}

// The share of pixels that differ visibly between two pictures of one size.
double differingShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (viewtest::distance(a.pixelColor(x, y), b.pixelColor(x, y)) > 48) ++differing;
    return double(differing) / (double(a.width()) * a.height());
}

// The StatusNotifier watcher a tray host runs (org.kde.StatusNotifierWatcher), with a host
// registered: it records the items that register.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item names its service, or only its path on the caller's connection.
        items_ << (service.startsWith('/') ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QStringList items_;
};

// A property of a registered StatusNotifier item.
QVariant itemProperty(const QDBusConnection& bus, const QString& service, const QString& name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << name;
    const QDBusMessage answer = bus.call(get, QDBus::Block, 5'000);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return {};
    return answer.arguments().front().value<QDBusVariant>().variant();
}

// The pictures of an IconPixmap property: (width, height, ARGB32 in network byte order).
std::vector<QImage> itemPictures(const QVariant& value) {
    std::vector<QImage> pictures;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        if (width <= 0 || height <= 0 || data.size() != qsizetype(4) * width * height) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(data.constData()) + 4 * (y * width + x);
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        pictures.push_back(image);
    }
    argument.endArray();
    return pictures;
}

}  // namespace

// The real program under a tray host (a StatusNotifier watcher on its session bus): its item
// names the themed symbolic icon, which the host recolours for its panel, and its own pictures
// read on a light and on a dark panel.
TEST(ViewDesktopSession, TheTrayItemGivesAStatusNotifierHostItsSymbolicNameAndPicturesForAnyPanel) {
    XvfbDisplay x;
    if (x.display().isEmpty()) GTEST_SKIP() << x.failure;
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    QDBusConnection host = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "tray-host");
    ASSERT_TRUE(host.isConnected());
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(host.registerObject("/StatusNotifierWatcher", &watcher,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(host.registerService("org.kde.StatusNotifierWatcher"));
    TestFolder folder;

    QProcessEnvironment session;
    session.insert("QT_QPA_PLATFORM", "xcb");
    session.insert("DISPLAY", x.display());
    auto process = launchApplication(DOROVUZEZE_EXECUTABLE, folder / "Data", bus.address(), session);
    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); }, std::chrono::seconds(10)))
        << process->readAll().toStdString();
    const QString item = watcher.items().front();
    QString name;
    EXPECT_TRUE(waitUntil([&] {
        return (name = itemProperty(host, item, "IconName").toString()) == "dorovuzeze-idle-symbolic";
    })) << name.toStdString();
    const std::vector<QImage> pictures = itemPictures(itemProperty(host, item, "IconPixmap"));
    ASSERT_FALSE(pictures.empty());
    for (const QImage& picture : pictures) {
        for (const QColor panel : {QColor(246, 245, 244), QColor(36, 36, 36)}) {
            SCOPED_TRACE(std::to_string(picture.width()) + " on " + panel.name().toStdString());
            int standingOut = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int xx = 0; xx < picture.width(); ++xx)
                    if (Contrast::ratio(viewtest::over(panel, picture.pixelColor(xx, y)), panel) >= 3) ++standingOut;
            EXPECT_GE(standingOut, picture.width() * picture.height() / 2);
        }
    }

    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(*process, std::chrono::seconds(5))) << process->readAll().toStdString();
    host.unregisterService("org.kde.StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("tray-host");
}

TEST(ViewDesktopSession, TheProgramShowsOnboardingOnAnXServerAndEndsWithStatusZeroOnSigterm) {
    XvfbDisplay x;
    if (x.display().isEmpty()) GTEST_SKIP() << x.failure;
    if (!fs::exists("/usr/bin/xwininfo") || !fs::exists("/usr/bin/xwd"))
        GTEST_SKIP() << "xwininfo and xwd are not installed (Debian's x11-utils and x11-apps)";
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    TestFolder folder;

    const auto started = Clock::now();
    auto process = launchOnDisplay(x.display(), bus.address(), folder / "Data");
    QString window;
    const bool appeared = waitUntil(
        [&] {
            return !(window = findWindow(x.display(), "DoroVuzeze", {1060, 740})).isEmpty();
        },
        std::chrono::seconds(5));
    const auto shownAfter = Clock::now() - started;
    ASSERT_TRUE(appeared) << process->readAll().toStdString();
    EXPECT_LE(shownAfter, std::chrono::seconds(5));

    // What the window shows once it has drawn: the onboarding pane of a first start, the same
    // picture the offscreen tests see of the same window.
    AppTestEnvironment env;
    env.environment.resources = fs::path(TEST_BUILD_DIR) / "share" / "dorovuzeze";
    ShellHarness offscreen(env);
    offscreen.window().resize(1060, 740);
    offscreen.start();
    ASSERT_TRUE(qobject_cast<WelcomeView*>(offscreen.window().content()->detail()));
    const QImage expected = offscreen.window().grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = captureWindow(x.display(), window);
        return differingShare(shown, expected) < 0.01;
    })) << "differing share "
        << differingShare(shown, expected);
    shown.save(QString::fromStdString((viewtest::artifacts() / "DesktopSession-Onboarding.png").string()));

    const auto terminated = Clock::now();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(*process, std::chrono::seconds(5))) << process->readAll().toStdString();
    EXPECT_LE(Clock::now() - terminated, std::chrono::seconds(5));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
    EXPECT_TRUE(findWindow(x.display(), "DoroVuzeze", {1060, 740}).isEmpty());
}

TEST(ViewDesktopSession, OnALaptopScreenTheFirstWindowStaysClearOfThePanelAndFitsWhole) {
    // 1366 by 768 with a panel of 30 pixels along the top, as the desktop tells applications.
    XvfbDisplay x({1366, 768});
    if (x.display().isEmpty()) GTEST_SKIP() << x.failure;
    if (!fs::exists("/usr/bin/xwininfo") || !fs::exists("/usr/bin/xprop") || !fs::exists("/usr/bin/xwd"))
        GTEST_SKIP() << "xwininfo, xprop and xwd are not installed (Debian's x11-utils and x11-apps)";
    const QRect workArea(0, 30, 1366, 738);
    QProcess::execute("xprop", {"-display", x.display(), "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                QStringLiteral("%1, %2, %3, %4")
                                    .arg(workArea.x())
                                    .arg(workArea.y())
                                    .arg(workArea.width())
                                    .arg(workArea.height())});
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    TestFolder folder;
    auto process = launchOnDisplay(x.display(), bus.address(), folder / "Data");
    std::pair<QString, QRect> window;
    ASSERT_TRUE(waitUntil([&] { return !(window = placedWindow(x.display(), "DoroVuzeze")).first.isEmpty(); },
                          std::chrono::seconds(5)))
        << process->readAll().toStdString();
    // Inside the area the panel leaves, with room for a title bar above it, and no smaller than
    // the window's least size.
    const QRect placed = window.second;
    EXPECT_TRUE(workArea.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_GE(placed.top() - workArea.top(), 30);
    EXPECT_EQ(placed.width(), 1060);
    EXPECT_GE(placed.height(), 640);
    EXPECT_LT(placed.height(), 740);
    // Once drawn (the sidebar's shade beside the window's colour), a picture of it.
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = captureWindow(x.display(), window.first);
        const int middle = shown.height() / 2;
        return !shown.isNull() &&
               viewtest::distance(shown.pixelColor(5, middle), shown.pixelColor(shown.width() - 5, middle)) > 3;
    }));
    shown.save(QString::fromStdString((viewtest::artifacts() / "DesktopSession-Laptop.png").string()));
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    EXPECT_TRUE(waitForExit(*process, std::chrono::seconds(5)));
}

#include "ViewDesktopSessionTests.moc"
