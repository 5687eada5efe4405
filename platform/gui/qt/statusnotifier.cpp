// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) with its
// menu as dbusmenu, registered with the panel's StatusNotifierWatcher.
//
// Qt's own QSystemTrayIcon chooses between D-Bus and XEmbed once, at the
// first icon, and its D-Bus item exports no menu and ignores Activate; so
// the item is ours, and QSystemTrayIcon serves only as the XEmbed icon while
// no StatusNotifier host shows ours. It is created only then, so Qt's one
// choice falls on XEmbed, and our object at /StatusNotifierItem keeps a
// D-Bus item of Qt's off the bus in any case.

#include "statusnotifier.h"

#include "dbusmenu.h"
#include "native.h"
#include "platform/memory.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QThread>
#include <QtEndian>

#include <dlfcn.h>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcTray, "edgenote.tray", QtWarningMsg)

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

}  // namespace

namespace qtlayer {

struct SniImage {  // (iiay): ARGB32 in network byte order
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
struct SniToolTip {  // (sa(iiay)ss)
    QString iconName;
    QList<SniImage> images;
    QString title;
    QString description;
};

}  // namespace qtlayer

Q_DECLARE_METATYPE(qtlayer::SniImage)
Q_DECLARE_METATYPE(qtlayer::SniToolTip)

namespace qtlayer {

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image) {
    arg.beginStructure();
    arg << image.width << image.height << image.pixels;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image) {
    arg.beginStructure();
    arg >> image.width >> image.height >> image.pixels;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.images << tip.title << tip.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.images >> tip.title >> tip.description;
    arg.endStructure();
    return arg;
}

}  // namespace qtlayer

namespace {

using namespace qtlayer;

void RegisterTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<QList<SniImage>>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

// A session bus is looked for only where one is announced: libdbus would
// otherwise try to launch one of its own for the display, which would
// outlive the note. The offscreen platform has no notification area.
bool SessionBusAnnounced() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The picture at its own size and at twice that, for panels with larger icons.
QList<SniImage> Pixmaps(const QIcon& icon) {
    QList<SniImage> list;
    if (icon.isNull()) return list;
    const QSize size = icon.availableSizes().value(0, QSize(16, 16));
    const QImage base = icon.pixmap(size, 1.0).toImage();
    for (int scale : {1, 2}) {
        const QImage image =
            base.scaled(base.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
        SniImage out{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, Qt::Uninitialized)};
        uchar* to = reinterpret_cast<uchar*>(out.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian<quint32>(line[x], to);
        }
        list.append(out);
    }
    return list;
}

// Hosts give the place in the display's pixels; the menu takes Qt's.
QPoint FromNative(int x, int y) {
    const QPoint p(x, y);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(g.topLeft(), g.size() * ratio).contains(p)) return g.topLeft() + (p - g.topLeft()) / ratio;
    }
    return p;
}

}  // namespace

namespace qtlayer {

class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    StatusNotifierItem(NativeTray* tray, StatusNotifier::HostedFn hosted);
    ~StatusNotifierItem() override;
    void Show();
    void Hide();

    // What the item's interface reports and does.
    QList<SniImage> Icon() const { return pixmaps_; }
    QDBusObjectPath Menu() const {
        return QDBusObjectPath(menu_ && menu_->Exported() ? kMenuPath : QStringLiteral("/NO_DBUSMENU"));
    }
    void Activate(int x, int y);
    void ContextMenu(int x, int y);

private slots:
    void HostChanged() { Evaluate(); }

private:
    void Evaluate();
    void AskHost(quint64 generation);
    void SetHosted(bool hosted);

    NativeTray* tray_;
    StatusNotifier::HostedFn onHosted_;
    std::unique_ptr<QDBusVirtualObject> object_;
    QThread worker_;
    std::optional<QDBusConnection> bus_;
    std::unique_ptr<DBusMenu> menu_;
    QList<SniImage> pixmaps_;
    QString service_;
    QString registeredWith_;  // the watcher's unique name that took the item
    quint64 generation_ = 0;  // answers to an older evaluation are dropped
    bool exported_ = false;
    bool shown_ = false;
    bool decided_ = false;
    bool hosted_ = false;
};

}  // namespace qtlayer

namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// What the item tells a host, as D-Bus describes it (Qt adds the standard
// interfaces); the properties' values come from StatusNotifierItemObject::Values().
const char kItemXml[] = R"xml(  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
  </interface>
)xml";

// The item's object on the bus. Panels read its properties often, and
// another program may read them as fast as the bus carries the calls
// (100,000 GetAll calls in a second are easy to send), so:
// - the answers are marshalled once and sent as they are, where Qt's own
//   property machinery built each one afresh, the icon's pixmaps included;
// - the calls are answered on a thread of the object's own: they never wait
//   for the note's event loop, and the note never waits for them; what a
//   call asks of the note (Activate, ContextMenu) is posted to it;
// - an answer waits while the connection still holds more than a few MiB of
//   answers the bus has not taken yet: the bus takes them more slowly than
//   they are made, and they were piling up (1 GB for 100,000 GetAll calls);
// - once a burst is over and its answers are out, the memory the burst took
//   goes back to the system (the heap kept it otherwise).
// Nothing the item reports changes while it lives: the answers are made once
// (Prepare), before the first call can come.
class StatusNotifierItemObject : public QDBusVirtualObject {
public:
    explicit StatusNotifierItemObject(StatusNotifierItem* item) : item_(item), quiet_(this) {
        quiet_.setSingleShot(true);
        quiet_.setInterval(kQuietMs);
        QObject::connect(&quiet_, &QTimer::timeout, this, [this] { BurstMayBeOver(); });
    }

    QString introspect(const QString& /*path*/) const override { return QString::fromLatin1(kItemXml); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        Counted(connection);
        const QString interface = message.interface();
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        const QString signature = message.signature();
        auto reply = [&](const QDBusMessage& answer) {
            if (!message.isReplyRequired()) return true;
            WaitForRoom();
            connection.send(answer);
            sinceLast_.start();  // busy until now
            return true;
        };
        auto error = [&](QDBusError::ErrorType type, const QString& text) {
            return reply(message.createErrorReply(type, text));
        };
        auto unknownMethod = [&] {
            return error(QDBusError::UnknownMethod,
                         QStringLiteral("No such method '%1' in interface '%2' at object path '%3' (signature '%4')")
                             .arg(member, interface, message.path(), signature));
        };
        if (interface == kPropertiesInterface) {
            // An empty interface name means any: there is only the item's.
            const bool getOrSet = (member == QLatin1String("Get") && signature == QLatin1String("ss")) ||
                                  (member == QLatin1String("Set") && signature == QLatin1String("ssv"));
            const bool getAll = member == QLatin1String("GetAll") && signature == QLatin1String("s");
            if (!getOrSet && !getAll) return unknownMethod();
            const QString of = args.at(0).toString();
            if (!of.isEmpty() && of != kItemInterface)
                return error(QDBusError::UnknownInterface,
                             QStringLiteral("Interface %1 was not found in object %2").arg(of, message.path()));
            const Marshalled& m = Answers();
            if (getAll) return reply(message.createReply(m.all));
            const QString name = args.at(1).toString();
            const auto found = m.one.constFind(name);
            if (found == m.one.constEnd())
                return error(QDBusError::UnknownProperty, QStringLiteral("Property %1.%2 was not found in object %3")
                                                             .arg(kItemInterface, name, message.path()));
            if (member == QLatin1String("Set"))
                return error(QDBusError::PropertyReadOnly,
                             QStringLiteral("Property %1.%2 is read-only").arg(kItemInterface, name));
            return reply(message.createReply(*found));
        }
        if (interface == kItemInterface || interface.isEmpty()) {
            const bool point = signature == QLatin1String("ii");
            if ((member == QLatin1String("Activate") || member == QLatin1String("ContextMenu")) && point) {
                // Answered first: the menu or a restore may take a while.
                const int x = args.at(0).toInt(), y = args.at(1).toInt();
                const bool menu = member == QLatin1String("ContextMenu");
                QMetaObject::invokeMethod(
                    item_, [item = item_, menu, x, y] { menu ? item->ContextMenu(x, y) : item->Activate(x, y); },
                    Qt::QueuedConnection);
                return reply(message.createReply());
            }
            // Nothing to do for the middle button or the wheel.
            if ((member == QLatin1String("SecondaryActivate") && point) ||
                (member == QLatin1String("Scroll") && signature == QLatin1String("is")))
                return reply(message.createReply());
            if (interface.isEmpty()) return false;  // Introspect and Peer are Qt's
            return unknownMethod();
        }
        return false;  // the standard interfaces Qt answers, and the error for the rest
    }

    void Prepare() { Answers(); }
    void Stop() { quiet_.stop(); }

private:
    static constexpr long kQueuedLimit = 4 << 20;  // bytes of answers the bus has not taken yet
    static constexpr int kBurstCalls = 1000;       // calls with no quiet second between them
    static constexpr int kQuietMs = 1000;

    // libdbus knows how much the connection still has to send; Qt, which
    // links it, does not say. Null where it cannot be asked.
    long Queued() const {
        using Size = long (*)(void*);
        static const auto size = reinterpret_cast<Size>(dlsym(RTLD_DEFAULT, "dbus_connection_get_outgoing_size"));
        return size && connection_ ? size(connection_) : 0;
    }

    // Waits while the bus has a lot to take from us, as long as it takes
    // some; a bus that takes nothing for five seconds is not waited for.
    void WaitForRoom() const {
        QElapsedTimer stuck;
        stuck.start();
        for (long queued = Queued(); queued > kQueuedLimit && stuck.elapsed() < 5000;) {
            QThread::msleep(1);
            const long now = Queued();
            if (now < queued) stuck.start();
            queued = now;
        }
    }

    void Counted(const QDBusConnection& connection) {
        connection_ = connection.internalPointer();
        if (!sinceLast_.isValid() || sinceLast_.elapsed() >= kQuietMs) burst_ = 0;
        sinceLast_.start();
        if (++burst_ == kBurstCalls) quiet_.start();
    }

    // A burst is over once a second has passed with no call to answer and
    // everything answered has gone out.
    void BurstMayBeOver() {
        if (sinceLast_.elapsed() < kQuietMs || Queued() > 0) {
            quiet_.start();
            return;
        }
        qCDebug(lcTray) << "a burst of" << burst_ << "calls is over; the memory it took goes back";
        burst_ = 0;
        ReturnFreedMemory();
    }

    struct Marshalled {
        QVariant all;                   // GetAll's a{sv}, a marshalled QDBusArgument
        QHash<QString, QVariant> one;   // each Get's v
    };

    // Every property's value, in the order of the interface.
    QList<QPair<QString, QVariant>> Values() const {
        const QList<SniImage> none;
        return {
            {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
            {QStringLiteral("Id"), QStringLiteral("edgenote")},
            {QStringLiteral("Title"), qtlayer::ToQ(layer::kProgramTitle)},
            {QStringLiteral("Status"), QStringLiteral("Active")},
            {QStringLiteral("WindowId"), 0},
            {QStringLiteral("IconThemePath"), QString()},
            {QStringLiteral("Menu"), QVariant::fromValue(item_->Menu())},
            // A click activates, the right button asks for the menu.
            {QStringLiteral("ItemIsMenu"), false},
            {QStringLiteral("IconName"), QString()},
            {QStringLiteral("IconPixmap"), QVariant::fromValue(item_->Icon())},
            {QStringLiteral("OverlayIconName"), QString()},
            {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(none)},
            {QStringLiteral("AttentionIconName"), QString()},
            {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(none)},
            {QStringLiteral("AttentionMovieName"), QString()},
            // The design gives the icon no hint: hosts show the title.
            {QStringLiteral("ToolTip"), QVariant::fromValue(SniToolTip{})},
        };
    }

    const Marshalled& Answers() {
        if (marshalled_) return *marshalled_;
        Marshalled m;
        QDBusArgument all;
        all.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
        for (const auto& [name, value] : Values()) {
            QDBusArgument one;
            one << QDBusVariant(value);
            m.one.insert(name, QVariant::fromValue(one));
            all.beginMapEntry();
            all << name << QDBusVariant(value);
            all.endMapEntry();
        }
        all.endMap();
        m.all = QVariant::fromValue(all);
        marshalled_ = std::move(m);
        return *marshalled_;
    }

    StatusNotifierItem* item_;
    std::optional<Marshalled> marshalled_;
    void* connection_ = nullptr;  // libdbus's, for Queued()
    QTimer quiet_;
    QElapsedTimer sinceLast_;     // since the last call was answered
    int burst_ = 0;               // calls since the last quiet second
};

}  // namespace

namespace qtlayer {

StatusNotifierItem::StatusNotifierItem(NativeTray* tray, StatusNotifier::HostedFn hosted)
    : tray_(tray), onHosted_(std::move(hosted)) {
    if (!SessionBusAnnounced()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus_ = bus;
    RegisterTypes();
    pixmaps_ = Pixmaps(tray_->Picture());
    auto* object = new StatusNotifierItemObject(this);
    object_.reset(object);
    // One item a process: a second icon finds the path taken and uses XEmbed.
    exported_ = bus.registerVirtualObject(kItemPath, object);
    if (!exported_) return;
    menu_ = std::make_unique<DBusMenu>(bus, kMenuPath, [tray] { return tray->owner->PopupMenu; });
    // The answers are made before any call can reach them (calls wait for
    // the event loop), and the calls go to a thread of their own: a program
    // that floods the item with calls never holds up the note itself.
    object->Prepare();
    worker_.setObjectName(QStringLiteral("edgenote-sni"));
    worker_.start();
    object->moveToThread(&worker_);
    // Qt's own D-Bus tray names its items -PID-1, -PID-2, ...
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-0").arg(QCoreApplication::applicationPid());
    auto* watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { Evaluate(); });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(kWatcher, kWatcherPath, kWatcher, QString::fromLatin1(signal), this, SLOT(HostChanged()));
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!exported_) return;
    if (shown_) bus_->unregisterService(service_);
    menu_.reset();
    bus_->unregisterObject(kItemPath);
    // Once the calls it still had have been answered (they post to this
    // item), the object's own thread lets it go; its timer stops there.
    auto* object = static_cast<StatusNotifierItemObject*>(object_.get());
    QMetaObject::invokeMethod(object, [object] { object->Stop(); }, Qt::BlockingQueuedConnection);
    worker_.quit();
    worker_.wait();
}

void StatusNotifierItem::Show() {
    shown_ = true;
    if (!exported_ || !bus_->registerService(service_)) {
        SetHosted(false);
        return;
    }
    Evaluate();
}

void StatusNotifierItem::Hide() {
    if (shown_ && exported_) bus_->unregisterService(service_);  // the watcher drops the item
    shown_ = false;
    ++generation_;
    registeredWith_.clear();
    SetHosted(false);
}

void StatusNotifierItem::Evaluate() {
    const quint64 generation = ++generation_;
    if (!shown_ || !exported_) return;
    const QDBusReply<QString> owner = bus_->interface()->serviceOwner(kWatcher);
    if (!owner.isValid() || owner.value().isEmpty()) {
        registeredWith_.clear();
        SetHosted(false);
        return;
    }
    if (owner.value() == registeredWith_) {
        AskHost(generation);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    auto* pending = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation, who = owner.value()](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_) return;
        if (w->isError()) {
            qCDebug(lcTray) << "the StatusNotifierWatcher refused the item:" << w->error().message();
            SetHosted(false);
            return;
        }
        registeredWith_ = who;
        AskHost(generation);
    });
}

// A watcher with no host shows nothing; Qt asks the same before it would
// make a D-Bus icon of its own, so the XEmbed icon made then is XEmbed.
void StatusNotifierItem::AskHost(quint64 generation) {
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_->asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_) return;
        const QDBusMessage reply = w->reply();
        const bool host = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                          reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        SetHosted(host);
    });
}

void StatusNotifierItem::SetHosted(bool hosted) {
    if (decided_ && hosted == hosted_) return;
    decided_ = true;
    hosted_ = hosted;
    qCDebug(lcTray) << (hosted ? "a StatusNotifier host shows the icon" : "no StatusNotifier host: the XEmbed icon stands in");
    if (onHosted_) onHosted_(hosted);
}

// Both come from the host inside a D-Bus call, already answered.
void StatusNotifierItem::Activate(int x, int y) {
    qCDebug(lcTray) << "Activate at" << x << y;
    tray_->DoubleClicked();
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    const QPoint at = FromNative(x, y);
    qCDebug(lcTray) << "ContextMenu at" << x << y;
    tray_->Released(mbRight, at.x(), at.y());
}

StatusNotifier::StatusNotifier(NativeTray* tray, HostedFn hosted)
    : item_(std::make_unique<StatusNotifierItem>(tray, std::move(hosted))) {}

StatusNotifier::~StatusNotifier() = default;

void StatusNotifier::Show() { item_->Show(); }

void StatusNotifier::Hide() { item_->Hide(); }

}  // namespace qtlayer

#include "statusnotifier.moc"
